#include "VornFlag.h"
