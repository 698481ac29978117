/*
 * Turns a key code and a modifier mask into display text and menu equivalents, and maps key codes
 * to X keysyms and back. Names and equivalents are sought in the same order: the fixed keys, then
 * the function keys, then the translated character with its ASCII case adjusted. Only that last
 * step depends on the keyboard layout, through a translator that can be replaced at run time and
 * is the one piece of mutable state; everything else reads constant tables.
 */
#include "settings/Shortcut.h"

#include <array>
#include <mutex>
#include <string_view>

namespace nuvra::Shortcut {

namespace {

// The position carries the meaning: index + 1 is the F number, so 99 at index 2 is F3. The codes
// follow no numeric order, and sorting them would rename the keys.
constexpr std::array<uint32_t, 20> functionKeyCodes = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                       103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

struct FixedKey {
    uint32_t code;
    std::string_view name;
    // Code point that keyEquivalent hands out as UTF-8; the name above serves display only.
    char32_t equivalent;
};

constexpr std::array<FixedKey, 17> fixedKeys = {{
    {36, "↩", 0x0D},
    {48, "⇥", 0x09},
    {49, "␣", 0x20},
    {51, "⌫", 0x08},
    {53, "⎋", 0x1B},
    {71, "⌧", 0xF739},
    {76, "⌤", 0x03},
    {114, "Help", 0xF746},
    {115, "↖", 0xF729},
    {116, "⇞", 0xF72C},
    {117, "⌦", 0xF728},
    {119, "↘", 0xF72B},
    {121, "⇟", 0xF72D},
    {123, "←", 0xF702},
    {124, "→", 0xF703},
    {125, "↓", 0xF701},
    {126, "↑", 0xF700},
}};

// Key codes of the classic US positions with their X keysyms.
constexpr KeyCode table[] = {
    {0, 0x61, "a"},     {1, 0x73, "s"},       {2, 0x64, "d"},       {3, 0x66, "f"},    {4, 0x68, "h"},
    {5, 0x67, "g"},     {6, 0x7a, "z"},       {7, 0x78, "x"},       {8, 0x63, "c"},    {9, 0x76, "v"},
    {11, 0x62, "b"},    {12, 0x71, "q"},      {13, 0x77, "w"},      {14, 0x65, "e"},   {15, 0x72, "r"},
    {16, 0x79, "y"},    {17, 0x74, "t"},      {18, 0x31, "1"},      {19, 0x32, "2"},   {20, 0x33, "3"},
    {21, 0x34, "4"},    {22, 0x36, "6"},      {23, 0x35, "5"},      {24, 0x3d, "="},   {25, 0x39, "9"},
    {26, 0x37, "7"},    {27, 0x2d, "-"},      {28, 0x38, "8"},      {29, 0x30, "0"},   {30, 0x5d, "]"},
    {31, 0x6f, "o"},    {32, 0x75, "u"},      {33, 0x5b, "["},      {34, 0x69, "i"},   {35, 0x70, "p"},
    {36, 0xff0d, "\r"}, {37, 0x6c, "l"},      {38, 0x6a, "j"},      {39, 0x27, "'"},   {40, 0x6b, "k"},
    {41, 0x3b, ";"},    {42, 0x5c, "\\"},     {43, 0x2c, ","},      {44, 0x2f, "/"},   {45, 0x6e, "n"},
    {46, 0x6d, "m"},    {47, 0x2e, "."},      {48, 0xff09, "\t"},   {49, 0x20, " "},   {50, 0x60, "`"},
    {51, 0xff08, "\b"}, {53, 0xff1b, "\x1b"}, {65, 0xffae, "."},    {67, 0xffaa, "*"}, {69, 0xffab, "+"},
    {71, 0xff0b, ""},   {75, 0xffaf, "/"},    {76, 0xff8d, "\x03"}, {78, 0xffad, "-"}, {81, 0xffbd, "="},
    {82, 0xffb0, "0"},  {83, 0xffb1, "1"},    {84, 0xffb2, "2"},    {85, 0xffb3, "3"}, {86, 0xffb4, "4"},
    {87, 0xffb5, "5"},  {88, 0xffb6, "6"},    {89, 0xffb7, "7"},    {91, 0xffb8, "8"}, {92, 0xffb9, "9"},
    {114, 0xff6a, ""},  {115, 0xff50, ""},    {116, 0xff55, ""},    {117, 0xffff, ""}, {119, 0xff57, ""},
    {121, 0xff56, ""},  {123, 0xff51, ""},    {124, 0xff53, ""},    {125, 0xff54, ""}, {126, 0xff52, ""},
    {122, 0xffbe, ""},  {120, 0xffbf, ""},    {99, 0xffc0, ""},     {118, 0xffc1, ""}, {96, 0xffc2, ""},
    {97, 0xffc3, ""},   {98, 0xffc4, ""},     {100, 0xffc5, ""},    {101, 0xffc6, ""}, {109, 0xffc7, ""},
    {103, 0xffc8, ""},  {111, 0xffc9, ""},    {105, 0xffca, ""},    {107, 0xffcb, ""}, {113, 0xffcc, ""},
    {106, 0xffcd, ""},  {64, 0xffce, ""},     {79, 0xffcf, ""},     {80, 0xffd0, ""},  {90, 0xffd1, ""},
};

constexpr Modifier modifierTable[] = {{super, "Super"}, {ctrl, "Ctrl"}, {alt, "Alt"}, {shift, "Shift"}};

// The mutex guards every read and replacement of the translator.
struct TranslatorState {
    std::mutex mutex;
    std::function<std::string(uint32_t)> translator;
};

TranslatorState& translatorState() {
    // Built on first use, which C++ makes thread-safe, so a translator can be installed even while
    // other globals are still being initialized.
    static TranslatorState state;
    return state;
}

// The result points into the constant table and stays valid; null sends the caller on to the
// function keys.
const FixedKey* fixedKey(uint32_t code) {
    for (const FixedKey& key : fixedKeys)
        if (key.code == code) return &key;
    return nullptr;
}

// Zero-based: keyName adds 1 to it, keyEquivalent adds it to 0xF704.
std::optional<size_t> functionIndex(uint32_t code) {
    for (size_t i = 0; i < functionKeyCodes.size(); ++i)
        if (functionKeyCodes[i] == code) return i;
    return std::nullopt;
}

// Case mapping of the key's character: ASCII letters only; layouts whose keys give other scripts show
// them as they come.
std::string withCase(std::string text, bool upper) {
    // Working byte by byte is sound in UTF-8, since the bytes of a multi-byte character all lie
    // outside the ASCII letters: "é" passes through unchanged.
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Every character here lies in the Basic Multilingual Plane.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Three bytes carry 4, 6 and 6 bits: 0xF704 becomes EF 9C 84.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

}  // namespace

std::span<const uint32_t> functionKeys() { return functionKeyCodes; }

std::span<const Modifier> modifierOrder() { return modifierTable; }

std::span<const KeyCode> keyCodes() { return table; }

// Absence needs an optional because 0 is a real key code, the one for "a"; code 10, for example,
// has no row.
std::optional<uint32_t> keysymFor(uint32_t keyCode) {
    for (const KeyCode& key : table)
        if (key.code == keyCode) return key.keysym;
    return std::nullopt;
}

// Keysym 0x46 ("F") is folded to 0x66 and gives code 3. Keypad digits have keysyms of their own,
// so 0x31 gives 18 but 0xffb1 gives 83.
std::optional<uint32_t> keyCodeForKeysym(uint32_t keysym) {
    // Upper-case letters come from the same keys as their lower-case forms.
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
    for (const KeyCode& key : table)
        if (key.keysym == keysym) return key.code;
    return std::nullopt;
}

std::string translatedKey(uint32_t keyCode) {
    std::function<std::string(uint32_t)> translator;
    {
        TranslatorState& state = translatorState();
        std::lock_guard lock(state.mutex);
        // Copied under the lock and called after its release, so a translator may itself call into
        // these functions without deadlock, and replacing it meanwhile can't destroy the one
        // running.
        translator = state.translator;
    }
    // An installed translator has the last word: an empty answer doesn't fall back to the US
    // table.
    if (translator) return translator(keyCode);
    for (const KeyCode& key : table)
        if (key.code == keyCode) return key.usCharacter;
    return {};
}

// An empty function brings the US table back. A call already under way on another thread may still
// finish with the previous translator.
void setKeyTranslator(std::function<std::string(uint32_t keyCode)> translator) {
    TranslatorState& state = translatorState();
    std::lock_guard lock(state.mutex);
    state.translator = std::move(translator);
}

std::string keyName(uint32_t keyCode) {
    if (const FixedKey* key = fixedKey(keyCode)) return std::string(key->name);
    // Code 96 sits at index 4 and reads "F5".
    if (std::optional<size_t> n = functionIndex(keyCode)) return "F" + std::to_string(*n + 1);
    return withCase(translatedKey(keyCode), /*upper=*/true);
}

std::string symbols(uint32_t keyCode, uint32_t modifiers) {
    std::string out;
    // The table's order, not the mask, decides the sequence; bits outside the four entries are
    // ignored.
    for (const Modifier& modifier : modifierTable)
        if (modifiers & modifier.bit) out += std::string(modifier.name) + "+";
    return out + keyName(keyCode);
}

std::string keyEquivalent(uint32_t keyCode) {
    if (const FixedKey* key = fixedKey(keyCode)) return utf8(key->equivalent);
    // The function-key characters are consecutive, so F1 gives 0xF704, F5 gives 0xF708 and F20
    // gives 0xF717.
    if (std::optional<size_t> n = functionIndex(keyCode)) return utf8(static_cast<char32_t>(0xF704 + *n));
    return withCase(translatedKey(keyCode), /*upper=*/false);
}

}  // namespace nuvra::Shortcut
