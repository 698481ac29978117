#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings/Shortcut.h"

namespace nuvra {
namespace {

TEST(ShortcutTest, SymbolsNameModifiersInAFixedOrderBeforeTheKey) {
    struct Case {
        uint32_t keyCode;
        uint32_t modifiers;
        const char* expected;
    };
    const Case cases[] = {
        {.keyCode = 3, .modifiers = Shortcut::defaultModifiers, .expected = "Super+Shift+F"},
        {.keyCode = 49, .modifiers = 0x1000 + 0x800, .expected = "Super+Alt+␣"},
        {.keyCode = 49, .modifiers = 0x800 + 0x1000, .expected = "Super+Alt+␣"},
        {.keyCode = 3, .modifiers = 0x100 + 0x200 + 0x800 + 0x1000, .expected = "Super+Alt+Shift+Ctrl+F"},
        {.keyCode = 0, .modifiers = 0x100 | 0x4000, .expected = "Ctrl+A"},  // unknown bits are dropped
        {.keyCode = 122, .modifiers = 0, .expected = "F1"},
        {.keyCode = 36, .modifiers = 0x100, .expected = "Ctrl+↩"},
        {.keyCode = 18, .modifiers = 0x800, .expected = "Alt+1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shortcut::symbols(c.keyCode, c.modifiers), c.expected) << c.keyCode;
}

TEST(ShortcutTest, FunctionKeysAreNamedAndHaveTheirKeyEquivalents) {
    ASSERT_EQ(Shortcut::functionKeys().size(), 20u);
    for (size_t n = 0; n < 20; ++n) {
        const uint32_t code = Shortcut::functionKeys()[n];
        char expected[8];
        std::snprintf(expected, sizeof expected, "F%zu", n + 1);
        EXPECT_EQ(Shortcut::keyName(code), expected);
        EXPECT_TRUE(Shortcut::keysymFor(code).has_value());
        EXPECT_EQ(*Shortcut::keysymFor(code), 0xffbeu + n);  // XK_F1 onwards
    }
    EXPECT_EQ(Shortcut::keyName(90), "F20");
    EXPECT_EQ(Shortcut::keyEquivalent(122), "\uF704");
    EXPECT_EQ(Shortcut::keyEquivalent(90), "\uF717");
}

TEST(ShortcutTest, KeyEquivalentsOfFixedAndTranslatedKeys) {
    struct Case {
        uint32_t keyCode;
        std::string expected;
    };
    const Case cases[] = {
        {.keyCode = 36, .expected = "\r"},      {.keyCode = 48, .expected = "\t"},
        {.keyCode = 49, .expected = " "},       {.keyCode = 51, .expected = "\b"},
        {.keyCode = 53, .expected = "\x1b"},    {.keyCode = 71, .expected = "\uF739"},
        {.keyCode = 76, .expected = "\x03"},    {.keyCode = 114, .expected = "\uF746"},
        {.keyCode = 117, .expected = "\uF728"}, {.keyCode = 126, .expected = "\uF700"},
        {.keyCode = 3, .expected = "f"},        {.keyCode = 44, .expected = "/"},
        {.keyCode = 200, .expected = ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Shortcut::keyEquivalent(c.keyCode), c.expected) << c.keyCode;
}

TEST(ShortcutTest, TheInstalledLayoutTranslatesKeysAndTheUsLayoutIsTheFallback) {
    EXPECT_EQ(Shortcut::keyName(3), "F");
    EXPECT_EQ(Shortcut::keyName(6), "Z");
    Shortcut::setKeyTranslator([](uint32_t code) { return code == 6 ? std::string("y") : std::string(); });
    EXPECT_EQ(Shortcut::keyName(6), "Y");  // a German layout's key at the US Z position
    EXPECT_EQ(Shortcut::keyEquivalent(6), "y");
    EXPECT_EQ(Shortcut::keyName(3), "");
    Shortcut::setKeyTranslator(nullptr);
    EXPECT_EQ(Shortcut::keyCodeForKeysym('F'), 3u);
    EXPECT_EQ(Shortcut::keyCodeForKeysym(0xff0d), 36u);
    EXPECT_FALSE(Shortcut::keyCodeForKeysym(0x1234).has_value());
}

}  // namespace
}  // namespace nuvra
