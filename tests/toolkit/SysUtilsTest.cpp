// Message formatting, case folding and name comparison.
#include "toolkit/SysUtils.h"

#include <gtest/gtest.h>

namespace {

// Feeds literal strings to three text helpers and compares the results exactly. AnsiLowerCase
// folds Latin, Greek and Cyrillic letters in UTF-8, while SameText ignores case for ASCII letters
// alone, so one cannot replace the other. FormatMessage fills one placeholder and leaves the rest
// of the text as it is.
TEST(FormatMessage, ReplacesOnlyTheFirstPlaceholder) {
    EXPECT_EQ(tk::FormatMessage("%s を作成できません", "サウンドバッファ"),
              "サウンドバッファ を作成できません");
    EXPECT_EQ(tk::FormatMessage("a %s b %s", "X"), "a X b %s");
    EXPECT_EQ(tk::FormatMessage("no argument", "X"), "no argument");
    EXPECT_EQ(tk::FormatMessage("%s", ""), "");
    EXPECT_EQ(tk::FormatMessage("end %", "X"), "end %");
}

struct LowerCase {
    const char* Name;
    std::string Input;
    std::string Expected;
};

class AnsiLowerCaseTest : public ::testing::TestWithParam<LowerCase> {};

TEST_P(AnsiLowerCaseTest, FoldsLettersAndKeepsOtherBytes) {
    EXPECT_EQ(tk::AnsiLowerCase(GetParam().Input), GetParam().Expected);
}

// Malformed UTF-8 passes through byte for byte, while ASCII letters around it still fold. C1 81 is
// an overlong spelling of 0x41, so a decoder that accepted it would yield a lower-case a. Name
// becomes the test name suffix and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiLowerCaseTest,
    ::testing::Values(LowerCase{"Ascii", "Hi-Hat_Open AZ az 09", "hi-hat_open az az 09"},
                      LowerCase{"FullWidthLatin", "ＦＡ ぽぽる ＡＺ", "ｆａ ぽぽる ａｚ"},
                      LowerCase{"Latin1", "ÀÉÖØÞ × ß", "àéöøþ × ß"},
                      LowerCase{"Greek", "ΑΒΓ ΣΩ", "αβγ σω"},
                      LowerCase{"Cyrillic", "ДЯ ЁЂ", "дя ёђ"},
                      LowerCase{"Japanese", "サウンドバッファ", "サウンドバッファ"},
                      LowerCase{"InvalidBytesKept",
                                std::string("A\xFF\xC3"
                                            "B\x80"),
                                std::string("a\xFF\xC3"
                                            "b\x80")},
                      LowerCase{"TruncatedSequence", std::string("\xEF\xBC"),
                                std::string("\xEF\xBC")},
                      LowerCase{"OverlongKept", std::string("\xC1\x81"), std::string("\xC1\x81")},
                      LowerCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SameText, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(tk::SameText("DXSound", "dxsound"));
    EXPECT_FALSE(tk::SameText("DXSound", "DXSounds"));
    // In UTF-8 these are C3 84 and C3 A4, so they differ as bytes.
    EXPECT_FALSE(tk::SameText("Ä", "ä"));
    EXPECT_TRUE(tk::SameText("", ""));
}

} // namespace
