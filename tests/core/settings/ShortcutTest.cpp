/*
 * Pins down the translation between numeric key codes and what people and the desktop see: display
 * text, key names, key-equivalent characters and X keysyms. Letters and punctuation depend on the
 * keyboard layout, while keys such as Return or F1 have fixed answers. The layout comes from a
 * translator function that is shared by all callers, so the test that installs one also removes
 * it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings/Shortcut.h"

namespace nuvra {
namespace {

// Linux desktops write Super, Ctrl, Alt, Shift, then the key, whatever order the bits were set in.
TEST(ShortcutTest, SymbolsNameModifiersInTheDesktopsOrderBeforeTheKey) {
    struct Case {
        uint32_t keyCode;
        uint32_t modifiers;
        const char* expected;
    };
    // symbols() only formats and does not judge: the bit 0x4000, which makes storedShortcut() fall
    // back, is merely left out here, and F1 without modifiers is written with no plus sign. Key
    // code 0 is a real key, A, and does not mean "none".
    const Case cases[] = {
        {.keyCode = 3, .modifiers = Shortcut::defaultModifiers, .expected = "Super+Shift+F"},
        {.keyCode = 49, .modifiers = Shortcut::alt | Shortcut::ctrl, .expected = "Ctrl+Alt+␣"},
        {.keyCode = 40, .modifiers = Shortcut::alt | Shortcut::ctrl, .expected = "Ctrl+Alt+K"},
        {.keyCode = 40, .modifiers = Shortcut::super | Shortcut::ctrl, .expected = "Super+Ctrl+K"},
        {.keyCode = 49, .modifiers = Shortcut::super | Shortcut::alt, .expected = "Super+Alt+␣"},
        {.keyCode = 3, .modifiers = Shortcut::shift | Shortcut::ctrl, .expected = "Ctrl+Shift+F"},
        {.keyCode = 3, .modifiers = Shortcut::shift | Shortcut::alt, .expected = "Alt+Shift+F"},
        {.keyCode = 3,
         .modifiers = Shortcut::ctrl | Shortcut::shift | Shortcut::alt | Shortcut::super,
         .expected = "Super+Ctrl+Alt+Shift+F"},
        {.keyCode = 0, .modifiers = Shortcut::ctrl | 0x4000, .expected = "Ctrl+A"},  // unknown bits are dropped
        {.keyCode = 122, .modifiers = 0, .expected = "F1"},
        {.keyCode = 36, .modifiers = Shortcut::ctrl, .expected = "Ctrl+↩"},
        {.keyCode = 18, .modifiers = Shortcut::alt, .expected = "Alt+1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shortcut::symbols(c.keyCode, c.modifiers), c.expected) << c.keyCode;
}

TEST(ShortcutTest, FunctionKeysAreNamedAndHaveTheirKeyEquivalents) {
    // Stops the test on a wrong size, because the loop below indexes all 20 entries.
    ASSERT_EQ(Shortcut::functionKeys().size(), 20u);
    for (size_t n = 0; n < 20; ++n) {
        const uint32_t code = Shortcut::functionKeys()[n];
        char expected[8];
        std::snprintf(expected, sizeof expected, "F%zu", n + 1);
        EXPECT_EQ(Shortcut::keyName(code), expected);
        EXPECT_TRUE(Shortcut::keysymFor(code).has_value());
        // Keysyms run in sequence although the key codes do not: F1 is code 122 and F20 is code
        // 90, while their keysyms are 0xffbe and 0xffbe + 19 = 0xffd1.
        EXPECT_EQ(*Shortcut::keysymFor(code), 0xffbeu + n);  // XK_F1 onwards
    }
    EXPECT_EQ(Shortcut::keyName(90), "F20");
    EXPECT_EQ(Shortcut::keyEquivalent(122), "\uF704");
    // Key equivalents run in sequence as well: F20 lies 19 places after F1, and 0xF704 + 19 =
    // 0xF717.
    EXPECT_EQ(Shortcut::keyEquivalent(90), "\uF717");
}

TEST(ShortcutTest, KeyEquivalentsOfFixedAndTranslatedKeys) {
    struct Case {
        uint32_t keyCode;
        std::string expected;
    };
    // Fixed keys give a control character or a private-use code point. Translated keys give the
    // unshifted character, so code 3 is "f" here although its name is "F". A code without a key,
    // such as 200, gives an empty string.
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
    // An installed translator replaces the US layout entirely: its empty answer for code 3 is
    // final and does not fall back to "F".
    EXPECT_EQ(Shortcut::keyName(3), "");
    // The translator outlives this test unless it is cleared, and would then change the key names
    // that other tests in the same process expect.
    Shortcut::setKeyTranslator(nullptr);
    EXPECT_EQ(Shortcut::keyCodeForKeysym('F'), 3u);
    // 0xff0d is the keysym of Return, which has key code 36; a keysym that no key produces, as
    // below, yields nullopt rather than some default code.
    EXPECT_EQ(Shortcut::keyCodeForKeysym(0xff0d), 36u);
    EXPECT_FALSE(Shortcut::keyCodeForKeysym(0x1234).has_value());
}

}  // namespace
}  // namespace nuvra
