// Message formatting, case folding and name comparison.
#include "toolkit/SysUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatMessage, ReplacesOnlyTheFirstPlaceholder) {
    EXPECT_EQ(tk::FormatMessage("%s を作成できません", "サウンドバッファ"),
              "サウンドバッファ を作成できません");
    EXPECT_EQ(tk::FormatMessage("a %s b %s", "X"), "a X b %s");
    EXPECT_EQ(tk::FormatMessage("no argument", "X"), "no argument");
    EXPECT_EQ(tk::FormatMessage("%s", ""), "");
    EXPECT_EQ(tk::FormatMessage("end %", "X"), "end %");
}

} // namespace
