/*
 * Checks the shared pinyin table and the search keys built from it. The readings are compared with
 * ICU for every code point of the block, and whole names are then turned into a full spelling and
 * an initials string. Each test goes through the one object that Pinyin::shared() returns:
 * reading() answers for a single code point, while keys() writes two strings owned by the caller
 * and returns a flag. The remaining tests cover first use from several threads, odd or cut-off
 * UTF-8, and reuse of the output buffers.
 */
#include <gtest/gtest.h>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/Pinyin.h"

namespace nuvra {
namespace {

// The table is generated when the program is built; it must be what the installed ICU says of each
// ideograph standing alone, reduced to the letters a user types.
TEST(PinyinTest, ReadingsAreIcuTransliterations) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::Transliterator> transform(
        icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, parseError, status));
    // Stops here on failure, because the loop below dereferences the transform.
    ASSERT_TRUE(U_SUCCESS(status) && transform) << u_errorName(status);
    const Pinyin& pinyin = Pinyin::shared();
    icu::UnicodeString text;
    // Both ends are inclusive, so the last code point of the block is compared too.
    for (char32_t cp = Pinyin::firstCodePoint; cp <= Pinyin::lastCodePoint; ++cp) {
        text.setTo(static_cast<UChar32>(cp));
        transform->transliterate(text);
        std::string expected;
        for (int32_t i = 0; i < text.length(); ++i) {
            char16_t unit = text.charAt(i);
            // Setting bit 0x20 turns an ASCII capital into its small letter: 'A' 0x41 becomes
            // 0x61. Whatever is still not a letter is dropped, so an ideograph ICU leaves as it is
            // gives an empty string, and the table must then hold an empty reading.
            if (unit >= 'A' && unit <= 'Z') unit |= 0x20;
            if (unit >= 'a' && unit <= 'z') expected.push_back(static_cast<char>(unit));
        }
        ASSERT_EQ(pinyin.reading(cp), expected) << "U+" << std::hex << uint32_t(cp);
    }
}

TEST(PinyinTest, ConcurrentFirstUseSeesOneTable) {
    constexpr int threadCount = 4;
    // Both vectors get their full size before a thread starts. Each thread writes only its own
    // element and nothing reallocates, so no lock is needed.
    std::vector<const Pinyin*> seen(threadCount);
    std::vector<std::string> fulls(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The index is captured by value because the loop goes on changing it; the vectors
        // captured by reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            std::string initials;
            seen[t] = &Pinyin::shared();
            seen[t]->keys("文档", fulls[t], initials);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
        EXPECT_EQ(fulls[t], "wendang");
    }
}

struct KeysCase {
    const char* label;
    std::string_view name;
    std::string_view full;
    std::string_view initials;
    // Expected return value of keys(): true in the rows where at least one character was replaced
    // by its reading, false where the name was only folded, copied or cut.
    bool covered;
};

TEST(PinyinTest, KeysOfNames) {
    // Two kinds of bad UTF-8 end differently. A sequence the name is too short to finish is
    // dropped: 0xE6 announces three bytes, so "文" followed by E6 96 gives just "wen". In E6 'z'
    // 'z' three bytes are present but the last two are not continuation bytes, so all are copied
    // unchanged.
    const KeysCase cases[] = {
        {.label = "all Han", .name = "文档", .full = "wendang", .initials = "wd", .covered = true},
        {.label = "mixed with digits and extension",
         .name = "Q3报告.pdf",
         .full = "q3baogao.pdf",
         .initials = "q3bg.pdf",
         .covered = true},
        {.label = "Han then ASCII", .name = "中文Doc", .full = "zhongwendoc", .initials = "zwdoc", .covered = true},
        {.label = "all ASCII folds A-Z only",
         .name = "ReadMe_2.TXT",
         .full = "readme_2.txt",
         .initials = "readme_2.txt",
         .covered = false},
        {.label = "accented Latin copied as is",
         .name = "Résumé",
         .full = "résumé",
         .initials = "résumé",
         .covered = false},
        {.label = "empty", .name = "", .full = "", .initials = "", .covered = false},
        {.label = "truncated three-byte sequence after Han",
         .name = "文\xE6\x96",
         .full = "wen",
         .initials = "w",
         .covered = true},
        {.label = "truncated lead byte after ASCII",
         .name = "ab\xF0",
         .full = "ab",
         .initials = "ab",
         .covered = false},
        {.label = "truncated before a later Han character",
         .name = "A\xE6\x96",
         .full = "a",
         .initials = "a",
         .covered = false},
        {.label = "Extension A U+3400 copied raw",
         .name = "\xE3\x90\x80x",
         .full = "\xE3\x90\x80x",
         .initials = "\xE3\x90\x80x",
         .covered = false},
        {.label = "four-byte ideograph U+20000 copied raw",
         .name = "\xF0\xA0\x80\x80文",
         .full = "\xF0\xA0\x80\x80wen",
         .initials = "\xF0\xA0\x80\x80w",
         .covered = true},
        {.label = "compatibility ideograph U+F900 copied raw",
         .name = "\xEF\xA4\x80",
         .full = "\xEF\xA4\x80",
         .initials = "\xEF\xA4\x80",
         .covered = false},
        {.label = "first code point of the block", .name = "一", .full = "yi", .initials = "y", .covered = true},
        {.label = "just below the block (U+4DFF)",
         .name = "\xE4\xB7\xBF",
         .full = "\xE4\xB7\xBF",
         .initials = "\xE4\xB7\xBF",
         .covered = false},
        {.label = "u-umlaut readings are typed as u", .name = "绿", .full = "lu", .initials = "l", .covered = true},
        {.label = "malformed continuation bytes are not an ideograph",
         .name = "\xE6zz",
         .full = "\xE6zz",
         .initials = "\xE6zz",
         .covered = false},
    };
    const Pinyin& pinyin = Pinyin::shared();
    // The strings start filled and are carried from case to case, so keys() has to replace old
    // contents rather than append; the empty name must leave both empty.
    std::string full = "stale";
    std::string initials = "stale";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pinyin.keys(c.name, full, initials), c.covered);
        EXPECT_EQ(full, c.full);
        EXPECT_EQ(initials, c.initials);
    }
}

// A polyphonic character keeps the reading it has standing alone; the neighbouring character does not
// change it ("银行" would read "yinhang" in context).
TEST(PinyinTest, PolyphonicCharacterHasItsStandaloneReading) {
    const Pinyin& pinyin = Pinyin::shared();
    std::string_view alone = pinyin.reading(U'行');
    ASSERT_FALSE(alone.empty());
    std::string full, initials;
    EXPECT_TRUE(pinyin.keys("银行", full, initials));
    // The expected key is joined from the two single readings, giving "yinxing".
    EXPECT_EQ(full, std::string(pinyin.reading(U'银')) + std::string(alone));
    EXPECT_EQ(alone, "xing");
}

TEST(PinyinTest, TableHoldsOnlyLowerCaseLettersAndCoversTheBlock) {
    const Pinyin& pinyin = Pinyin::shared();
    uint32_t withoutReading = 0;
    for (char32_t cp = Pinyin::firstCodePoint; cp <= Pinyin::lastCodePoint; ++cp) {
        std::string_view r = pinyin.reading(cp);
        // An empty reading passes the letter and length checks below, so it is counted here and
        // limited after the loop.
        if (r.empty()) ++withoutReading;
        for (char c : r) ASSERT_TRUE(c >= 'a' && c <= 'z') << "U+" << std::hex << uint32_t(cp);
        // Six letters is the length of "zhuang".
        ASSERT_LE(r.size(), 6u);
    }
    // ICU leaves a few dozen rare ideographs untransliterated; far more would mean a broken transform.
    EXPECT_LT(withoutReading, 200u);
    // Code points on either side of the block, and one far below it, must give an empty reading.
    EXPECT_TRUE(pinyin.reading(Pinyin::firstCodePoint - 1).empty());
    EXPECT_TRUE(pinyin.reading(Pinyin::lastCodePoint + 1).empty());
    EXPECT_TRUE(pinyin.reading(U'a').empty());
}

// Callers keep the keys as scratch buffers across millions of names: once warm they must not regrow.
TEST(PinyinTest, WarmBuffersAreReusedWithoutReallocation) {
    const Pinyin& pinyin = Pinyin::shared();
    std::string full, initials;
    // Eight ideographs of six letters plus ".txt" make 52 bytes of full key and 12 of initials, at
    // least as much as any name below needs.
    pinyin.keys("装装装装装装装装.txt", full, initials);  // "zhuang": the longest readings
    const char* fullData = full.data();
    const char* initialsData = initials.data();
    const char* names[] = {"中文Doc", "Q3报告.pdf", "plain.txt", "装装装装装装装装.txt", ""};
    for (const char* name : names) {
        pinyin.keys(name, full, initials);
        // Comparing const char* with EXPECT_EQ compares addresses, not text, so an equal pointer
        // means the string kept its buffer. The empty name at the end shows that clearing keeps it
        // too.
        EXPECT_EQ(full.data(), fullData) << name;
        EXPECT_EQ(initials.data(), initialsData) << name;
    }
}

}  // namespace
}  // namespace nuvra
