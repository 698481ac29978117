/*
 * Checks that the flag header compiles and dir equals 1.
 */
#include <gtest/gtest.h>
#include "VornFlag.h"
TEST(Smoke, Builds) { EXPECT_EQ(nuvra::VornFlag::dir, 1); }
