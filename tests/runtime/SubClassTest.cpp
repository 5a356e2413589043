// The window-procedure hook: order of chained callbacks, their removal and swallowing.
#include "runtime/SubClass.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sends one message number to a control with hooks installed and compares the order in which the
// hooks and the control write to a shared log. The control ends the chain and sets result 7, so a
// different result shows that a hook stepped in. Hooks::Send clears the log, performs the message
// and keeps its result for the test to check.
constexpr UINT TestMessage = 0x8001;

// A control whose own handling records that it saw a message and sets a result.
class RecordingControl : public tk::TControl {
  public:
    RecordingControl(std::vector<std::string>& log) : tk::TControl(nullptr), Log(log) {}
    TK_CLASS_NAME("TRecordingControl")

  protected:
    void WndProc(tk::TMessage& Message) override {
        if (Message.Msg == TestMessage) {
            Log.push_back("control");
            Message.Result = 7;
            // Returns without the base handling, so nothing after this line can alter the result
            // 7.
            return;
        }
        tk::TControl::WndProc(Message);
    }

  private:
    // A reference, so the vector must outlive the control; Hooks declares Log before Control for
    // that reason.
    std::vector<std::string>& Log;
};

// A callback that logs its name and passes the message on.
TSubClassCallback PassingOn(std::vector<std::string>& log, std::string name) {
    // The name is captured by value because the parameter is gone once this function returns; the
    // log is captured by reference so that entries land in the test's vector.
    return [&log, name](tk::TMessage& Message, const tk::TWndMethod& DefWindowProc) {
        if (Message.Msg == TestMessage)
            log.push_back(name);
        DefWindowProc(Message);
    };
}

class Hooks : public ::testing::Test {
  protected:
    std::vector<std::string> Log;
    RecordingControl Control{Log};

    std::vector<std::string> Send() {
        Log.clear();
        Result = Control.Perform(TestMessage);
        return Log;
    }
    std::intptr_t Result = 0;
};

using Seen = std::vector<std::string>;

TEST_F(Hooks, TheHookCreatedLastSeesEachMessageFirst) {
    auto first = std::make_unique<TControlSubClass>(&Control, PassingOn(Log, "input"));
    auto second = std::make_unique<TControlSubClass>(&Control, PassingOn(Log, "sound"));
    EXPECT_EQ(Send(), (Seen{"sound", "input", "control"}));
    EXPECT_EQ(Result, 7);
}

TEST_F(Hooks, RemovalInReverseOrderRestoresEachEarlierProcedure) {
    auto first = std::make_unique<TControlSubClass>(&Control, PassingOn(Log, "input"));
    auto second = std::make_unique<TControlSubClass>(&Control, PassingOn(Log, "sound"));
    // The newest hook goes first, the order in which local hooks are destroyed at the end of a
    // test as well.
    second.reset();
    EXPECT_EQ(Send(), (Seen{"input", "control"}));
    first.reset();
    EXPECT_EQ(Send(), (Seen{"control"}));
    EXPECT_EQ(Result, 7);
}

TEST_F(Hooks, ACallbackThatDoesNotPassOnSwallowsTheMessage) {
    TControlSubClass inner(&Control, PassingOn(Log, "input"));
    TControlSubClass swallowing(&Control, [this](tk::TMessage& Message, const tk::TWndMethod&) {
        Log.push_back("swallowed");
        Message.Result = 99;
    });
    EXPECT_EQ(Send(), (Seen{"swallowed"}));
    // 99 and not 7: the control never ran to overwrite it.
    EXPECT_EQ(Result, 99);
}

TEST_F(Hooks, ACallbackMayChangeTheMessageAndActAfterTheDefault) {
    TControlSubClass hook(&Control, [this](tk::TMessage& Message, const tk::TWndMethod& Default) {
        // The control ignores 0x8002 in its own branch, so its log entry below proves that it
        // received the changed number.
        Message.Msg = TestMessage; // re-targets whatever arrives
        Default(Message);
        Log.push_back("after, result " + std::to_string(Message.Result));
        Message.Result += 1;
    });
    // This test calls Perform itself instead of Send, so it has to empty the log.
    Log.clear();
    // The control sets 7 and the hook adds 1 once the default has returned, so the caller gets 8.
    EXPECT_EQ(Control.Perform(0x8002), 8);
    EXPECT_EQ(Log, (Seen{"control", "after, result 7"}));
}

TEST_F(Hooks, AHookWithoutCallbackPassesMessagesOn) {
    TControlSubClass hook(&Control, TSubClassCallback());
    EXPECT_EQ(Send(), (Seen{"control"}));
}

} // namespace
