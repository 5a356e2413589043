// The message table: every text the program shows in an error, by its identifier, and the
// formatting of a message with its single optional text argument.
#pragma once

#include <span>
#include <string>
#include <string_view>

// One entry of the message table. Texts are UTF-8; a text with "%s" takes one argument.
struct TDXMessage {
    int Id;
    std::string_view Text;
};

// The message table, by identifier.
inline constexpr TDXMessage SFormNotFound{65328, "フォームが見つかりません"};
inline constexpr TDXMessage SInvalidWave{65329, "不正な Wave です"};
inline constexpr TDXMessage SInvalidWaveFormat{65330, "Format が不正です"};
inline constexpr TDXMessage SStreamAlreadyOpen{65331, "ストリームはすでに開かれています"};
inline constexpr TDXMessage SMouseNeedsDirectInput{65332,
                                                   "マウスを使うには DirectInput が必要です"};
inline constexpr TDXMessage SDirectSound{65351, "DirectSound"};
inline constexpr TDXMessage SSoundBuffer{65352, "サウンドバッファ"};
inline constexpr TDXMessage SPrimaryBuffer{65353, "プライマリバッファ"};
inline constexpr TDXMessage SNotCreated{65354, "%s は作成されていません"};
inline constexpr TDXMessage SStreamNotOpen{65355, "ストリームは開かれていません"};
inline constexpr TDXMessage SCannotCreate{65356, "%s を作成できません"};
inline constexpr TDXMessage SCannotInitialize{65357, "%s を初期化できません"};
inline constexpr TDXMessage SCannotLock{65358, "%s をロックできません"};
inline constexpr TDXMessage SCannotLoad{65359, "%s を読み込めません"};

// Every entry, in identifier order.
std::span<const TDXMessage> DXMessages();

// The entry with this identifier, or nullptr when the table has none.
const TDXMessage* FindDXMessage(int Id);

// The message's text with Argument in place of its "%s" (the text alone when it has none).
std::string FormatDXMessage(const TDXMessage& Message, std::string_view Argument = {});
