// Byte streams: positions and the three seek origins, growing and shrinking, exact-count reads
// and writes, read-only views and copying.
#include "toolkit/Classes.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using namespace tk;

using ByteVector = std::vector<std::uint8_t>;

TEST(MemoryStream, WriteSeekAndRead) {
    TMemoryStream s;
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(s.Write(data, 5), 5);
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Size(), 5);

    struct Case {
        std::int64_t Offset;
        TSeekOrigin Origin;
        std::int64_t Position;
    };
    const Case cases[] = {{1, TSeekOrigin::soBeginning, 1}, {2, TSeekOrigin::soCurrent, 3},
                          {-1, TSeekOrigin::soCurrent, 2},  {-2, TSeekOrigin::soEnd, 3},
                          {0, TSeekOrigin::soEnd, 5},       {4, TSeekOrigin::soEnd, 9}};
    // The rows share one stream, so a soCurrent row starts where the row before it ended: 1, then
    // 1 + 2 = 3, then 3 - 1 = 2. The soEnd rows count from size 5, giving 3, 5 and 9; the last
    // shows that a position past the end is allowed.
    s.SetPosition(0);
    for (const Case& c : cases)
        EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Position);

    s.SetPosition(3);
    std::uint8_t out[8] = {};
    EXPECT_EQ(s.Read(out, 8), 2); // only what is there
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(s.Read(out, 8), 0);
}

TEST(MemoryStream, SeekBeforeTheStartIsRefused) {
    TMemoryStream s(ByteVector{1, 2, 3});
    s.SetPosition(2);
    // The three small offsets all aim at -1: directly, as 2 - 3 and as 3 - 4.
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    EXPECT_THROW(s.Seek(-3, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_THROW(s.Seek(-4, TSeekOrigin::soEnd), EStreamError);
    // The most negative offset plus size 3 is still negative, so it is refused like a small one.
    EXPECT_THROW(s.Seek(std::numeric_limits<std::int64_t>::min(), TSeekOrigin::soEnd),
                 EStreamError);
    EXPECT_EQ(s.Position(), 2); // unchanged
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
    TMemoryStream s(ByteVector{9});
    // Lands on 1 + 3 = 4, so the one-byte write has to fill indexes 1 to 3 before it stores the 7.
    s.Seek(3, TSeekOrigin::soEnd);
    const std::uint8_t seven = 7;
    s.WriteBuffer(&seven, 1);
    EXPECT_EQ(s.Bytes(), (ByteVector{9, 0, 0, 0, 7}));
}

TEST(MemoryStream, SetSizeKeepsThePositionInside) {
    TMemoryStream s(ByteVector{1, 2, 3, 4});
    s.SetPosition(4);
    // Position 4 would lie outside a stream of two bytes, so it is pulled back to the new end.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Bytes(), (ByteVector{1, 2}));
    // Growing again appends zeros, not the 3 and 4 that were cut off.
    s.SetSize(4);
    EXPECT_EQ(s.Bytes(), (ByteVector{1, 2, 0, 0}));
    EXPECT_THROW(s.SetSize(-1), EStreamError);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, ExactCountHelpersFailWithTheirMessages) {
    TMemoryStream s(ByteVector{1, 2});
    std::uint8_t out[4];
    try {
        s.ReadBuffer(out, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    EXPECT_THROW(s.ReadBuffer(out, -1), EReadError);
    // A failed read may have moved the position, so the reads that must succeed start from a known
    // place.
    s.SetPosition(0);
    s.ReadBuffer(out, 2);
    s.ReadBuffer(out, 0); // nothing asked, nothing wrong
}

TEST(MemoryStream, ImpossibleWriteReportsNothingWritten) {
    TMemoryStream s;
    // Only one more position fits above this one, so adding 4 would pass the largest 64-bit value.
    // Write has to report 0 for that, which WriteBuffer turns into an exception.
    s.Seek(std::numeric_limits<std::int64_t>::max() - 1, TSeekOrigin::soBeginning);
    const std::uint8_t data[4] = {};
    EXPECT_EQ(s.Write(data, 4), 0);
    EXPECT_THROW(s.WriteBuffer(data, 4), EWriteError);
    EXPECT_EQ(s.Size(), 0);
}

TEST(ReadOnlyMemoryStream, ReadsButNeverWrites) {
    const std::uint8_t data[] = {10, 20, 30};
    TReadOnlyMemoryStream s(data, 3);
    EXPECT_EQ(s.Size(), 3);
    std::uint8_t out[3] = {};
    s.ReadBuffer(out, 3);
    EXPECT_EQ(out[2], 30);
    s.SetPosition(1);
    // out holds 10, 20, 30 here, so a write that got through would turn data[1] from 20 into 10.
    EXPECT_EQ(s.Write(out, 1), 0);
    try {
        s.WriteBuffer(out, 1);
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
    EXPECT_THROW(s.SetSize(1), EStreamError);
    EXPECT_EQ(data[1], 20);
    EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 2);
    EXPECT_THROW(s.Seek(-4, TSeekOrigin::soEnd), EStreamError);
    // A position past the end is allowed in a fixed view too; reading there gives 0 bytes, not an
    // error.
    s.Seek(10, TSeekOrigin::soBeginning);
    EXPECT_EQ(s.Read(out, 1), 0);
}

TEST(StreamCopy, CopiesACountOrEverything) {
    TMemoryStream source(ByteVector{1, 2, 3, 4, 5});
    source.SetPosition(1);
    TMemoryStream dest;
    EXPECT_EQ(dest.CopyFrom(source, 3), 3);
    EXPECT_EQ(dest.Bytes(), (ByteVector{2, 3, 4}));

    TMemoryStream all;
    // The copy before left source at position 4, so getting 5 bytes proves that a zero count
    // rewinds it first.
    EXPECT_EQ(all.CopyFrom(source, 0), 5); // 0 = the whole source from its start
    EXPECT_EQ(all.Bytes(), (ByteVector{1, 2, 3, 4, 5}));

    source.SetPosition(4);
    // From position 4 only one byte remains. A nonzero count is exact, so asking for 2 raises an
    // error instead of copying less.
    EXPECT_THROW(dest.CopyFrom(source, 2), EReadError);
}

TEST(StreamCopy, LargerThanOneChunk) {
    ByteVector big(200000);
    // 31 is odd, so the values run through all 256 before they repeat, and a block that landed a
    // few bytes off would not compare equal.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 31);
    TReadOnlyMemoryStream source(big.data(), static_cast<std::int64_t>(big.size()));
    TMemoryStream dest;
    dest.CopyFrom(source, 0);
    EXPECT_EQ(dest.Bytes(), big);
}

// A stream that only knows Read/Write/Seek: Size comes from the base class.
class TCountingStream : public TStream {
  public:
    TK_CLASS_NAME("TCountingStream")
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override { return Count; }
    // soEnd counts from a fixed 100, which is the size this stream pretends to have.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        if (Origin == TSeekOrigin::soEnd)
            Position_ = 100 + Offset;
        else if (Origin == TSeekOrigin::soCurrent)
            Position_ += Offset;
        else
            Position_ = Offset;
        return Position_;
    }
    std::int64_t Position_ = 0;
};

TEST(StreamBase, SizeRestoresThePosition) {
    TCountingStream s;
    s.SetPosition(42);
    // The base class can learn the 100 only by seeking to the end, which moves Position_ away from
    // 42, so it has to seek back afterwards.
    EXPECT_EQ(s.Size(), 100);
    EXPECT_EQ(s.Position(), 42);
}

} // namespace
