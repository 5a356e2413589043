// The message table: identifiers, texts and formatting.
#include "runtime/DXConsts.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks the message table against a hand-written copy of its identifiers and Japanese texts. One
// test walks both tables by index and also looks up each identifier, another tries identifiers
// outside the table, and the last two use the named messages directly, for their numbers and for
// formatting.
struct ExpectedMessage {
    int Id;
    std::string Text;
};

// Order matters here: entries are compared position by position, so a message added to the table
// needs its row at the same place.
const std::vector<ExpectedMessage> ExpectedTable = {
    {65328, "フォームが見つかりません"},
    {65329, "不正な Wave です"},
    {65330, "Format が不正です"},
    {65331, "ストリームはすでに開かれています"},
    {65332, "マウスを使うには DirectInput が必要です"},
    {65351, "DirectSound"},
    {65352, "サウンドバッファ"},
    {65353, "プライマリバッファ"},
    {65354, "%s は作成されていません"},
    {65355, "ストリームは開かれていません"},
    {65356, "%s を作成できません"},
    {65357, "%s を初期化できません"},
    {65358, "%s をロックできません"},
    {65359, "%s を読み込めません"},
};

TEST(MessageTable, HoldsEveryIdentifierWithItsTextAndNothingElse) {
    // Stops the test on a size mismatch, since the loop indexes both tables with the same i.
    ASSERT_EQ(DXMessages().size(), ExpectedTable.size());
    for (std::size_t i = 0; i < ExpectedTable.size(); ++i) {
        SCOPED_TRACE(ExpectedTable[i].Id);
        EXPECT_EQ(DXMessages()[i].Id, ExpectedTable[i].Id);
        EXPECT_EQ(DXMessages()[i].Text, ExpectedTable[i].Text);
        const TDXMessage* found = FindDXMessage(ExpectedTable[i].Id);
        // A failed lookup ends the test here, before found is dereferenced.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Text, ExpectedTable[i].Text);
    }
}

TEST(MessageTable, UnknownIdentifiersAreNotFound) {
    // The identifiers form two runs, 65328 to 65332 and 65351 to 65359; these values sit just
    // outside each end, plus zero.
    for (int id : {0, 65327, 65333, 65350, 65360})
        EXPECT_EQ(FindDXMessage(id), nullptr) << id;
}

TEST(MessageTable, NamedEntriesCarryTheirIdentifiers) {
    EXPECT_EQ(SFormNotFound.Id, 65328);
    EXPECT_EQ(SMouseNeedsDirectInput.Id, 65332);
    EXPECT_EQ(SDirectSound.Id, 65351);
    EXPECT_EQ(SNotCreated.Id, 65354);
    EXPECT_EQ(SCannotLoad.Id, 65359);
}

TEST(MessageTable, FormatsWithOneTextArgument) {
    struct Case {
        TDXMessage Message;
        std::string Argument;
        std::string Expected;
    };
    const Case cases[] = {
        {SCannotLoad, "DSound.dll", "DSound.dll を読み込めません"},
        {SNotCreated, "IDirectSoundBuffer", "IDirectSoundBuffer は作成されていません"},
        {SCannotInitialize, std::string(SDirectSound.Text), "DirectSound を初期化できません"},
        {SCannotCreate, std::string(SPrimaryBuffer.Text), "プライマリバッファ を作成できません"},
        {SCannotLock, std::string(SSoundBuffer.Text), "サウンドバッファ をロックできません"},
        // An argument is taken literally, even when it looks like a pattern itself.
        {SCannotLoad, "%s.dll", "%s.dll を読み込めません"},
        // Messages without a placeholder ignore the argument.
        {SInvalidWave, "ignored", "不正な Wave です"},
        {SFormNotFound, "", "フォームが見つかりません"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDXMessage(c.Message, c.Argument), c.Expected) << c.Message.Id;
}

} // namespace
