/*
 * Checks UTF-8 character counting, conversion to UTF-16 units and printf-style formatting against
 * fixed results, including null, invalid and overlong input.
 */
#include "common/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/format_str.h"

namespace {

TEST(StringUtilTest, Utf8StrlenCountsCharacters) {
    struct Case { const char* text; unsigned int characters; };
    const Case cases[] = {
        {"", 0}, {"abc", 3}, {"\xe4\xb8\xad\xe6\x96\x87", 2}, {"a\xc3\xa9z", 3},
        {"\xf0\x9f\x98\x80!", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Qel::CStringUtil::utf8strlen(c.text), c.characters);
    }
    EXPECT_EQ(Qel::CStringUtil::utf8strlen(nullptr), 0u);
}

std::vector<unsigned> Units(const wchar_t* text) {
    std::vector<unsigned> units;
    for (; *text != 0; ++text) units.push_back(static_cast<unsigned>(*text));
    return units;
}

TEST(StringUtilTest, ConvertsUtf8ToUtf16WithTerminator) {
    wchar_t buffer[16];
    const char* text = "a\xe4\xb8\xad\xf0\x9f\x98\x80";  // a, U+4E2D, U+1F600
    // The text has 1 + 3 + 4 = 8 bytes, and the ninth is its terminator, which ends the output
    // too. The last character becomes a surrogate pair, so three characters give four units.
    EXPECT_TRUE(Qel::CStringUtil::ConvertUTF8ToUTF16(text, 9, buffer, 16));
    EXPECT_EQ(Units(buffer), (std::vector<unsigned>{0x61, 0x4E2D, 0xD83D, 0xDE00}));
}

TEST(StringUtilTest, ConversionFailsSafelyWhenTooLongOrInvalid) {
    wchar_t buffer[4];
    // Four units hold three letters and the terminator, so the text is cut but still ends
    // properly.
    EXPECT_FALSE(Qel::CStringUtil::ConvertUTF8ToUTF16("abcdef", 7, buffer, 4));
    EXPECT_EQ(Units(buffer), (std::vector<unsigned>{'a', 'b', 'c'}));

    wchar_t wide[8];
    // The literal is split because "\xffb" would be read as one hex escape. The invalid byte
    // becomes U+FFFD and conversion goes on, yet the result is false.
    EXPECT_FALSE(Qel::CStringUtil::ConvertUTF8ToUTF16("a\xff" "b", 4, wide, 8));
    EXPECT_EQ(Units(wide), (std::vector<unsigned>{'a', 0xFFFD, 'b'}));
}

TEST(StringUtilTest, FormatStrFormatsLikePrintf) {
    EXPECT_EQ(Qel_FormatStr("%s/LuaDump%s.txt", "logs", "-12"), "logs/LuaDump-12.txt");
    EXPECT_EQ(Qel_FormatStr("%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(Qel_FormatStr("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

}  // namespace
