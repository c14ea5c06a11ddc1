/*
 * Checks the AMF0 encoder and decoder against bytes written out by hand. The encoders each return
 * the bytes of one value, which cat joins into payloads, and decodeAll turns a payload into a list
 * of values. It stops at the first value it can't read and keeps those before it, which is why the
 * failure table compares counts. The remaining tests cover nesting, duplicate keys, text repair
 * and hostile depth.
 */
#include "outputs/live/Amf0.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <string>

using namespace outputs;
using Amf0::Bytes;

namespace {

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ascii(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

struct EncodeCase {
    const char* name;
    // Encoded while the table is being built, so the test body only compares.
    Bytes got;
    Bytes want;
};

class Amf0Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Amf0Encode, WritesExactBytes)
{
    EXPECT_EQ(GetParam().got, GetParam().want);
}

// Each value starts with a type marker. Numbers follow as big-endian doubles, so 1 is 3F F0 and
// six zero bytes. Objects end with an empty key (00 00) and 09, and an ECMA array puts a four-byte
// count before its keys. String lengths count bytes, not characters: the single character in
// "utf8" has length 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Amf0Encode,
    testing::Values(EncodeCase{"string", Amf0::string("connect"), cat({{0x02, 0x00, 0x07}, ascii("connect")})},
                    EncodeCase{"numberOne", Amf0::number(1), {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
                    EncodeCase{"null", Amf0::null(), {0x05}}, EncodeCase{"false", Amf0::boolean(false), {0x01, 0x00}},
                    EncodeCase{"emptyObject", Amf0::object({}), {0x03, 0x00, 0x00, 0x09}},
                    EncodeCase{"emptyEcma", Amf0::ecmaArray({}), {0x08, 0, 0, 0, 0, 0x00, 0x00, 0x09}},
                    EncodeCase{"objectKeepsOrderAndDuplicates",
                               Amf0::object({{"b", Amf0::null()}, {"a", Amf0::null()}, {"b", Amf0::null()}}),
                               {0x03, 0, 1, 'b', 5, 0, 1, 'a', 5, 0, 1, 'b', 5, 0, 0, 9}},
                    EncodeCase{"ecmaCount",
                               Amf0::ecmaArray({{"w", Amf0::number(0)}}),
                               {0x08, 0, 0, 0, 1, 0, 1, 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
                    EncodeCase{"utf8", Amf0::string("\xC3\xA9"), {0x02, 0x00, 0x02, 0xC3, 0xA9}}),
    quillora::test::RowName());

TEST(Amf0, LongStringIsCutAt65535Bytes)
{
    const Bytes b = Amf0::string(std::string(70000, 'x'));
    // One marker byte and a two-byte length come before the text. The length can't exceed FF FF,
    // so 4465 of the 70000 bytes are dropped.
    ASSERT_EQ(b.size(), 3u + 65535u);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2], 0xFF);
}

TEST(Amf0, DecodesCreateStreamResult)
{
    // The layout of an RTMP reply to createStream: command name, transaction number, null, then
    // the new stream's id.
    const Bytes p = cat({Amf0::string("_result"), Amf0::number(4), Amf0::null(), Amf0::number(7)});
    const auto v = Amf0::decodeAll(p);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].kind, Amf0::Value::Kind::string);
    EXPECT_EQ(v[0].string, "_result");
    EXPECT_EQ(v[1].number, 4);
    EXPECT_EQ(v[2].kind, Amf0::Value::Kind::null);
    EXPECT_EQ(v[3].number, 7);
}

TEST(Amf0, DecodesNestedValuesAndReplacesDuplicateKeys)
{
    // The second value is a strict array of two: 06 (undefined), which reads as null, and 0C, a
    // long string with a four-byte length.
    const Bytes p = cat({Amf0::object({{"code", Amf0::string("a")},
                                       {"n", Amf0::ecmaArray({{"x", Amf0::boolean(true)}})},
                                       {"code", Amf0::string("b")}}),
                         {0x0A, 0, 0, 0, 2, 0x06, 0x0C, 0, 0, 0, 2, 'h', 'i'}});
    const auto v = Amf0::decodeAll(p);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].text("code"), "b");
    // Three pairs went in, but the later "code" replaced the earlier one. The encoder, by
    // contrast, writes duplicates as given.
    EXPECT_EQ(v[0].keys.size(), 2u);
    ASSERT_NE(v[0].get("n"), nullptr);
    EXPECT_TRUE(v[0].get("n")->get("x")->boolean);
    ASSERT_EQ(v[1].kind, Amf0::Value::Kind::list);
    ASSERT_EQ(v[1].items.size(), 2u);
    EXPECT_EQ(v[1].items[0].kind, Amf0::Value::Kind::null);
    EXPECT_EQ(v[1].items[1].string, "hi");
}

struct DecodeCase {
    const char* name;
    Bytes payload;
    std::size_t values;  // how many decode before the first failure
};

class Amf0DecodeStops : public testing::TestWithParam<DecodeCase> {};

TEST_P(Amf0DecodeStops, AtFirstUndecodableValue)
{
    EXPECT_EQ(Amf0::decodeAll(GetParam().payload).size(), GetParam().values);
}

// Wraps a null in `depth` objects, each under the key "k". Depth 1 gives 03 00 01 'k' 05 00 00 09.
Bytes deepObject(int depth)
{
    Bytes b;
    for (int i = 0; i < depth; ++i)
        b.insert(b.end(), {0x03, 0, 1, 'k'});
    b.push_back(0x05);
    for (int i = 0; i < depth; ++i)
        b.insert(b.end(), {0, 0, 9});
    return b;
}

// A container that fails inside counts as no value at all, so a bad element gives 0 rather than a
// partial array. The count FF FF FF FF comes with a single element and must fail without room
// being reserved for it. In the last row the empty key alone ends the object; the 05 after it is
// left unread and decodes as a null of its own, making 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Amf0DecodeStops,
    testing::Values(DecodeCase{"dateAfterString", cat({Amf0::string("a"), {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), 1},
                    DecodeCase{"objectWithoutEndMarker", cat({Amf0::number(1), {0x03, 0, 1, 'a', 0x05}}), 1},
                    DecodeCase{"truncatedNumber", {0x00, 1, 2, 3}, 0},
                    DecodeCase{"stringLongerThanPayload", {0x02, 0, 9, 'a'}, 0},
                    DecodeCase{"strictArrayCountFromTheWire", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}, 0},
                    DecodeCase{"strictArrayWithBadElement", {0x0A, 0, 0, 0, 1, 0x0B}, 0},
                    DecodeCase{"emptyStrictArray", {0x0A, 0, 0, 0, 0}, 1}, DecodeCase{"amf3Switch", {0x11, 0x02}, 0},
                    DecodeCase{"nestingWithinLimit", deepObject(Amf0::maxDepth), 1},
                    DecodeCase{"nestingTooDeep", deepObject(Amf0::maxDepth + 1), 0},
                    DecodeCase{"endMarkerOtherByteStillEnds", {0x03, 0, 0, 0x05}, 2}),
    quillora::test::RowName());

TEST(Amf0, InvalidUtf8DecodesWithReplacementCharacters)
{
    const auto v = Amf0::decodeAll(Bytes{0x02, 0, 3, 'a', 0xFF, 'b'});
    ASSERT_EQ(v.size(), 1u);
    // The literal is split because \xBD would otherwise take the following b as another hex digit.
    EXPECT_EQ(v[0].string, "a\xEF\xBF\xBD"
                           "b");
}

TEST(Amf0, HugeNestingDoesNotOverflowTheStack)
{
    // Every array claims one element, which is the next array. Without the depth limit the decoder
    // would descend 200000 levels.
    Bytes b;
    for (int i = 0; i < 200000; ++i)
        b.insert(b.end(), {0x0A, 0, 0, 0, 1});
    EXPECT_TRUE(Amf0::decodeAll(b).empty());
}

}  // namespace
