/*
 * Checks RTMP chunking in both directions: the bytes the writer makes and the messages the reader
 * puts together again. Hand-built byte strings pin the headers, the split table feeds the writer's
 * output back through the reader, and the remaining tests give the reader interleaved, unusual or
 * malformed input. A reader carries its chunk size, its partly collected messages and its failure
 * from one append to the next, so each case starts with a new one. Its chunk size has to match the
 * sender's before the bytes are read.
 */
#include "outputs/live/RtmpChunkStream.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace outputs;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The values wrap at 256 and repeat only after 256 bytes, so a 128-byte piece in the wrong place
// shows: byte 0 is 1, while byte 128 is 897 mod 256 = 129.
Bytes payloadOf(std::size_t n)
{
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = std::uint8_t(i * 7 + 1);
    return p;
}

// Unwraps the result without a check, so it may be called only with a chunk stream and a size that
// the writer accepts. The refusal test calls the writer directly for that reason.
Bytes write(int csid, std::uint8_t type, std::uint32_t msid, std::uint32_t ts, const Bytes& p)
{
    return *RtmpChunkWriter::message(csid, type, msid, ts, p.data(), p.size());
}

TEST(RtmpChunkWriter, HeaderIsExact)
{
    const Bytes got = write(3, 20, 0x01020304, 0x0A0B0C, {0xAA, 0xBB});
    // Timestamp and length are big-endian, but the message stream id is little-endian: 0x01020304
    // goes out as 04 03 02 01.
    const Bytes want{0x03, 0x0A, 0x0B, 0x0C, 0x00, 0x00, 0x02, 20, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB};
    EXPECT_EQ(got, want);
}

struct SplitCase {
    const char* name;
    std::size_t payload;
    std::uint32_t timestamp;
    // A first header takes 12 bytes and a continuation 1; an extended timestamp adds 4 to each.
    // For 9000 bytes that gives 16 + 4096, 5 + 4096 and 5 + 808.
    std::size_t wantSize;              // total bytes written
    std::vector<std::size_t> markers;  // offsets where a continuation byte 0xC6 sits
};

class RtmpChunkSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(RtmpChunkSplit, CutsAtChunkSize)
{
    const auto& c = GetParam();
    const Bytes p = payloadOf(c.payload);
    // Chunk stream 6 is what makes the marker 0xC6: format 3 in the top two bits (0xC0) plus the
    // id.
    const Bytes out = write(6, 9, 1, c.timestamp, p);
    EXPECT_EQ(out.size(), c.wantSize);
    for (std::size_t at : c.markers)
        EXPECT_EQ(out.at(at), 0xC6) << at;
    // Stripping headers gives the payload back.
    RtmpChunkReader reader;
    // A new reader cuts at 128 bytes, while the writer cuts at 4096. Without this call the reader
    // would take payload bytes for chunk headers.
    reader.setChunkSize(4096);
    reader.append(out.data(), out.size());
    auto m = reader.readMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 9);
    EXPECT_EQ(m->payload, p);
    EXPECT_EQ(reader.buffered(), 0u);
}

// 16777215 is 0xFFFFFF, the smallest timestamp that needs the extended field, because the 24-bit
// field uses that value as its mark.
INSTANTIATE_TEST_SUITE_P(
    Table, RtmpChunkSplit,
    testing::Values(SplitCase{"empty", 0, 0, 12, {}}, SplitCase{"exactlyOneChunk", 4096, 0, 12 + 4096, {}},
                    SplitCase{"fiveThousand", 5000, 0, 12 + 4096 + 1 + 904, {12 + 4096}},
                    SplitCase{"extendedTimestamp", 5000, 16777215, 16 + 4096 + 5 + 904, {16 + 4096}},
                    SplitCase{"threeChunksExtended",
                              9000,
                              0xFFFFFFFF,
                              16 + 4096 + 5 + 4096 + 5 + 808,
                              {16 + 4096, 16 + 4096 + 5 + 4096}}),
    quillora::test::RowName());

TEST(RtmpChunkWriter, ExtendedTimestampBytes)
{
    const Bytes out = write(4, 18, 1, 0x12345678, payloadOf(5000));
    EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 4), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), (Bytes{0x12, 0x34, 0x56, 0x78}));
    // The second chunk starts at 16 + 4096 = 4112 and repeats the extended timestamp after its
    // one-byte header.
    EXPECT_EQ(Bytes(out.begin() + 4112, out.begin() + 4117), (Bytes{0xC4, 0x12, 0x34, 0x56, 0x78}));
}

TEST(RtmpChunkWriter, RefusesOversizedPayloadAndBadChunkStream)
{
    // One byte more than the 24-bit length field can express, which ends at 0xFFFFFF.
    Bytes big(0x1000000);
    EXPECT_FALSE(RtmpChunkWriter::message(6, 9, 1, 0, big.data(), big.size()));
    // A one-byte basic header has six bits for the id, so 63 is the highest it can carry.
    EXPECT_FALSE(RtmpChunkWriter::message(64, 9, 1, 0, big.data(), 1));
}

TEST(RtmpChunkWriter, ControlValue)
{
    EXPECT_EQ(RtmpChunkWriter::control(1, 4096),
              (Bytes{0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00}));
}

// Server-side chunking at 128 bytes, split over receives of every size and interleaved streams.
TEST(RtmpChunkReader, ReassemblesAcrossReceivesAndInterleavedStreams)
{
    const Bytes a = payloadOf(300), b = payloadOf(200);
    Bytes wire;
    // Writes a full format 0 header with timestamp 0. Only the two low bytes of the length are
    // filled in, so it serves messages up to 65535 bytes.
    auto header0 = [&](int csid, std::size_t len, std::uint8_t type) {
        wire.insert(wire.end(),
                    {std::uint8_t(csid), 0, 0, 0, 0, std::uint8_t(len >> 8), std::uint8_t(len), type, 0, 0, 0, 0});
    };
    auto piece = [&](const Bytes& p, std::size_t from, std::size_t n) {
        wire.insert(wire.end(), p.begin() + std::ptrdiff_t(from), p.begin() + std::ptrdiff_t(from + n));
    };
    header0(3, a.size(), 20);
    piece(a, 0, 128);
    header0(5, b.size(), 8);
    piece(b, 0, 128);
    // Format 3 carries neither length nor type; the reader has to remember both for each chunk
    // stream. Here stream 3 resumes after stream 5 has cut in.
    wire.push_back(0xC3);
    piece(a, 128, 128);
    wire.push_back(0xC5);
    piece(b, 128, 72);
    wire.push_back(0xC3);
    piece(a, 256, 44);
    // Single bytes break headers at every possible place, and 10000 hands over all 527 bytes at
    // once. In that last case one append completes both messages, hence the inner loop.
    for (std::size_t step : {1u, 7u, 128u, 10000u}) {
        RtmpChunkReader reader;
        std::vector<RtmpMessage> got;
        for (std::size_t at = 0; at < wire.size(); at += step) {
            reader.append(wire.data() + at, std::min(step, wire.size() - at));
            while (auto m = reader.readMessage())
                got.push_back(std::move(*m));
        }
        ASSERT_EQ(got.size(), 2u) << step;
        // Messages come out in the order they are completed. The 200-byte one is full after 128 +
        // 72, before the last 44 bytes of the 300-byte one that began first.
        EXPECT_EQ(got[0].type, 8);
        EXPECT_EQ(got[0].payload, b);
        EXPECT_EQ(got[1].type, 20);
        EXPECT_EQ(got[1].payload, a);
        EXPECT_FALSE(reader.failed());
    }
}

struct BasicHeaderCase {
    const char* name;
    // Low bits of 0 mean one more id byte, and 1 means two, low byte first, with 64 added: 255
    // gives 319, and 0xFF 0xFF gives 65535 + 64 = 65599.
    Bytes basic;
};

class RtmpChunkReaderIds : public testing::TestWithParam<BasicHeaderCase> {};

TEST_P(RtmpChunkReaderIds, ReadsLongBasicHeaders)
{
    Bytes wire = GetParam().basic;
    wire.insert(wire.end(), {0, 0, 0, 0, 0, 2, 20, 0, 0, 0, 0, 'h', 'i'});
    RtmpChunkReader reader;
    reader.append(wire.data(), wire.size());
    auto m = reader.readMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, (Bytes{'h', 'i'}));
}

INSTANTIATE_TEST_SUITE_P(Table, RtmpChunkReaderIds,
                         testing::Values(BasicHeaderCase{"twoByte64", {0x00, 0}},
                                         BasicHeaderCase{"twoByte319", {0x00, 255}},
                                         BasicHeaderCase{"threeByte64", {0x01, 0, 0}},
                                         BasicHeaderCase{"threeByte65599", {0x01, 0xFF, 0xFF}}),
                         quillora::test::RowName());

TEST(RtmpChunkReader, FormatThreeOnUnknownStreamGivesEmptyMessage)
{
    RtmpChunkReader reader;
    // Format 3 on stream 9, which has no earlier header to inherit from. Length and type count as
    // zero, so the message is complete at once.
    const Bytes wire{0xC9};
    reader.append(wire.data(), wire.size());
    auto m = reader.readMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 0);
    EXPECT_TRUE(m->payload.empty());
}

TEST(RtmpChunkReader, ChunkSizeZeroMeansOneAndTopBitIgnored)
{
    RtmpChunkReader reader;
    reader.setChunkSize(0);
    EXPECT_EQ(reader.chunkSize(), 1u);
    // The top bit is dropped, which leaves 0x1000, or 4096.
    reader.setChunkSize(0x80001000);
    EXPECT_EQ(reader.chunkSize(), 4096u);
    reader.setChunkSize(1);
    // At one byte a chunk, the two-byte message needs a continuation header between its letters.
    const Bytes wire{0x03, 0, 0, 0, 0, 0, 2, 20, 0, 0, 0, 0, 'a', 0xC3, 'b'};
    reader.append(wire.data(), wire.size());
    auto m = reader.readMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, (Bytes{'a', 'b'}));
}

struct HostileCase {
    const char* name;
    Bytes wire;
};

class RtmpChunkReaderHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(RtmpChunkReaderHostile, FailsForGood)
{
    RtmpChunkReader reader;
    reader.append(GetParam().wire.data(), GetParam().wire.size());
    // Messages that were completed before the bad chunk may still come out, so they are drained
    // first. The last read then checks that the failure lasts.
    while (reader.readMessage()) {
    }
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.problem().empty());
    EXPECT_FALSE(reader.readMessage());
}

// The ids run from 64 to 163. Each stream declares 200 bytes and delivers 128, so none is ever
// finished and all 100 stay open together.
Bytes manyStreams()
{
    Bytes w;
    // Each stream leaves a message half-collected.
    for (int i = 0; i < 100; ++i) {
        w.insert(w.end(), {0x00, std::uint8_t(i), 0, 0, 0, 0, 0, 200, 20, 0, 0, 0, 0});
        w.resize(w.size() + 128, 'x');
    }
    return w;
}

INSTANTIATE_TEST_SUITE_P(Table, RtmpChunkReaderHostile,
                         testing::Values(
                             // 200 bytes declared, 128 collected, then a format-1 chunk declaring 10.
                             HostileCase{"shrinkingLength",
                                         [] {
                                             Bytes w{0x03, 0, 0, 0, 0, 0, 200, 20, 0, 0, 0, 0};
                                             w.resize(w.size() + 128, 'x');
                                             // 0x43 is format 1 on stream 3: a new length and
                                             // type, but no message stream id. Its length of 10 is
                                             // below the 128 bytes already held.
                                             w.insert(w.end(), {0x43, 0, 0, 0, 0, 0, 10, 20, 'y'});
                                             return w;
                                         }()},
                             HostileCase{"hugeMessage", {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 0, 'x'}},
                             HostileCase{"tooManyChunkStreams", manyStreams()}),
                         quillora::test::RowName());

}  // namespace
