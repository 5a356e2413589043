// The 36 input states and their 5-byte set.
#include "input/InputStates.h"

#include <gtest/gtest.h>

namespace {

// Pins down the byte layout of the state set, its handling of numbers out of range and its
// operators. Sets are built from state numbers or raw bytes and compared as bytes or as whole
// sets, so a change to the numbering shows up here.
TEST(InputStates, StateNIsBitNMod8OfByteNDiv8) {
    for (int state = 0; state < kInputStateCount; ++state) {
        TInputStates set;
        set.Include(state);
        TInputStates::Bytes expected{};
        expected[static_cast<std::size_t>(state / 8)] =
            static_cast<std::uint8_t>(1u << (state % 8));
        EXPECT_EQ(set.AsBytes(), expected) << "state " << state;
        EXPECT_TRUE(set.Contains(state));
    }
    // Named places the application relies on.
    EXPECT_EQ(TInputStates{InputButton1}.AsBytes(), (TInputStates::Bytes{0x10, 0, 0, 0, 0}));
    EXPECT_EQ(TInputStates{InputButton12}.AsBytes(), (TInputStates::Bytes{0, 0x80, 0, 0, 0}));
    EXPECT_EQ(TInputStates{InputButton32}.AsBytes(), (TInputStates::Bytes{0, 0, 0, 0, 0x08}));
    EXPECT_EQ(InputButton(1), InputButton1);
    EXPECT_EQ(InputButton(32), InputButton32);
    EXPECT_EQ(static_cast<int>(InputButton32), 35);
}

TEST(InputStates, StatesOutsideTheRangeNeverBecomeMembers) {
    TInputStates set;
    // 36 to 39 would still fit in the fifth byte, while -1, 40 and 255 lie outside the array.
    for (int state : {-1, 36, 37, 39, 40, 255})
        set.Include(state);
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Contains(36));
    EXPECT_FALSE(set.Contains(-1));

    const TInputStates all = TInputStates::FromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(all.AsBytes()[4], 0x0F) << "bits 36 .. 39 are always 0";
    for (int state = 0; state < kInputStateCount; ++state)
        EXPECT_TRUE(all.Contains(state));
}

TEST(InputStates, UnionDifferenceAndIntersection) {
    const TInputStates a{InputUp, InputButton1, InputButton20};
    const TInputStates b{InputButton1, InputButton32};
    EXPECT_EQ(a + b, (TInputStates{InputUp, InputButton1, InputButton20, InputButton32}));
    // InputButton32 is not in a, so subtracting it has no effect.
    EXPECT_EQ(a - b, (TInputStates{InputUp, InputButton20}));
    EXPECT_EQ(a * b, (TInputStates{InputButton1}));
    TInputStates c = a;
    c.Exclude(InputUp);
    c.Exclude(InputDown); // not a member: nothing changes
    EXPECT_EQ(c, (TInputStates{InputButton1, InputButton20}));
    c.Clear();
    EXPECT_TRUE(c.Empty());
}

} // namespace
