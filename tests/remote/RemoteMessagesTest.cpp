// What accepted phones ask for, and what they are refused, over an in-process relay.
#include "tests/remote/RemoteRig.h"

#include <QBuffer>

using namespace remotetest;
using quillora::test::pumpUntil;

namespace {

// A single flat colour keeps the file small, far below the size limits tested further down.
QByteArray jpeg(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 80);
    return bytes;
}

// A real JPEG whose frame header declares another size.
QByteArray withDeclaredSize(QByteArray bytes, int w, int h)
{
    // Looks for the marker FF C0 of a baseline frame. Two bytes of length and one of precision
    // follow it, then height and width, high byte first: 30000 is 0x7530, written as 0x75 and
    // 0x30. Without such a marker the result is empty.
    for (int i = 0; i + 8 < bytes.size(); ++i)
        if (uchar(bytes[i]) == 0xFF && uchar(bytes[i + 1]) == 0xC0) {
            bytes[i + 5] = char(h >> 8), bytes[i + 6] = char(h & 255);
            bytes[i + 7] = char(w >> 8), bytes[i + 8] = char(w & 255);
            return bytes;
        }
    return {};
}

// Sets the ids the host knows, before a test calls start(); ids outside these lists serve as the
// unknown ones.
class Messages : public RemoteRig {
protected:
    void SetUp() override
    {
        RemoteRig::SetUp();
        host.scenes_ = {{"builtin.none", "None"}, {"builtin.evil", "Evil turvel"}, {"S1", "Mine"}};
        host.animals_ = {"red_fox", "owl"};
    }
};

// The reply to the failed greeting proves that the two commands before it were handled. Without
// that wait, an empty call list could just mean that they had not arrived yet.
TEST_F(Messages, APhoneThatNeverGreetedChangesNothing)
{
    start();
    auto& stranger = phone();
    stranger.send({{"t", "scene"}, {"id", "S1"}});
    stranger.send({{"t", "clear"}});
    greet(stranger, "wrong");  // answered after the two commands were handled
    EXPECT_TRUE(host.calls.empty());
}

struct FilterRow {
    const char* name;
    std::string id;
    std::string call;  // the model write it makes, or empty
};

class Filters : public Messages, public ::testing::WithParamInterface<FilterRow> {};

// Sends one filter message and compares the writes it caused. An id that can't be picked must
// cause none.
TEST_P(Filters, PickAnEffectOrAnAnimal)
{
    start();
    auto& p = paired();
    p.send({{"t", "filter"}, {"id", GetParam().id}});
    marker(p);
    std::vector<std::string> writes;
    // marker() leaves a bodyless entry of its own, which is not the work of the filter.
    for (const auto& c : host.calls)
        if (!c.starts_with("bodyless"))
            writes.push_back(c);
    EXPECT_EQ(writes,
              GetParam().call.empty() ? std::vector<std::string>{} : std::vector<std::string>{GetParam().call});
}

// "custom" and "animal" are effects of the model, but they need a face or an animal to go with
// them, so their bare names are refused. An animal must be on the host's list, and names are
// case-sensitive: "Banana" is no effect.
INSTANTIATE_TEST_SUITE_P(
    Ids, Filters,
    ::testing::Values(FilterRow{"none", "none", "effect:none"}, FilterRow{"banana", "banana", "effect:banana"},
                      FilterRow{"customIsNotPickable", "custom", ""}, FilterRow{"animalIsNotPickable", "animal", ""},
                      FilterRow{"knownAnimal", "animal:red_fox", "animal:red_fox"},
                      FilterRow{"unknownAnimal", "animal:wolf", ""}, FilterRow{"unknownEffect", "Banana", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown ids, names and kinds are passed over without stopping the messages after them. The
// closing "bodyless:on" is the marker's. Had the toggle with the text "yes" been taken for true,
// an entry would stand before "clear".
TEST_F(Messages, ScenesFacesTogglesAndClearReachTheModel)
{
    host.faces_ = {{"F1", {}}};
    start();
    auto& p = paired();
    p.send({{"t", "scene"}, {"id", "S1"}});
    p.send({{"t", "scene"}, {"id", "nope"}});
    p.send({{"t", "face"}, {"id", "F1"}});
    p.send({{"t", "face"}, {"id", "F2"}});
    p.send({{"t", "toggle"}, {"name", "bodyless"}, {"on", "yes"}});
    p.send({{"t", "toggle"}, {"name", "other"}, {"on", true}});
    p.send({{"t", "removeFace"}, {"id", "nope"}});
    p.send({{"t", "clear"}});
    p.send({{"t", "unknown kind"}});
    marker(p);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"scene:S1", "face:F1", "clear", "bodyless:on"}));
}

// The clock stands still unless moved, so all 40 commands fall into the same second however slowly
// the test runs.
TEST_F(Messages, APhoneSendsAtMostThirtyCommandsASecond)
{
    start();
    auto& p = paired();
    for (int i = 0; i < 40; ++i)
        p.send({{"t", "scene"}, {"id", "S1"}});
    const auto applied = [&] { return std::count(host.calls.begin(), host.calls.end(), "scene:S1"); };
    ASSERT_TRUE(pumpUntil([&] { return applied() == 30; }));
    // The ten over the limit are dropped, not held back for the next second.
    quillora::test::pumpFor(std::chrono::milliseconds(200));
    // Starts a new second, so the marker gets through. Commands that had been held back would be
    // applied now and raise the count above 30.
    clock.advance(1);
    marker(p);
    EXPECT_EQ(applied(), 30);
}

struct PictureRow {
    const char* name;
    // A function, so the picture is made when its test runs and not while the table is being
    // built.
    std::function<std::string()> jpegText;
    std::string reply;  // "added" or the error text
};

class Pictures : public Messages, public ::testing::WithParamInterface<PictureRow> {};

// Either reply ends the wait, so an unexpected one fails at once instead of running into the
// timeout.
TEST_P(Pictures, AreCheckedBeforeTheyAreAdded)
{
    // One face is there already. The host puts a new one first, so the id in the reply must match
    // the front and must not be "old".
    host.faces_ = {{"old", {}}};
    start();
    auto& p = paired();
    p.send({{"t", "addFace"}, {"jpeg", GetParam().jpegText()}});
    ASSERT_TRUE(pumpUntil([&] { return p.last("added") || p.last("error"); }));
    if (GetParam().reply == "added") {
        ASSERT_NE(p.last("added"), nullptr);
        EXPECT_EQ((*p.last("added"))["id"], host.faces_.front().id);
        EXPECT_NE(host.faces_.front().id, "old");
    } else {
        ASSERT_NE(p.last("error"), nullptr);
        EXPECT_EQ((*p.last("error"))["message"], GetParam().reply);
    }
    // The picture's file never outlives the import.
    int left = 0;
    // Temporary files are known by their "remote-" prefix; this holds for accepted and refused
    // pictures alike.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        left += e.path().filename().string().starts_with("remote-");
    EXPECT_EQ(left, 0);
}

// Zero bytes after the end of a JPEG don't disturb its decoding, so only the size changes. total
// counts bytes before the base64 step and must not be less than the plain JPEG's size.
std::string padded(int total)
{
    QByteArray bytes = jpeg(64, 48);
    bytes.append(QByteArray(total - bytes.size(), '\0'));
    return bytes.toBase64().toStdString();
}

// The limit itself is already too much: 1,499,999 bytes pass and 1,500,000 don't. Both make
// 2,000,000 characters of base64, so the length of the text can't tell them apart. The 30000x30000
// row is a small file that claims 900 million pixels.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Pictures,
    ::testing::Values(
        PictureRow{"small", [] { return jpeg(64, 48).toBase64().toStdString(); }, "added"},
        PictureRow{"exactly1499999Bytes", [] { return padded(1'499'999); }, "added"},
        PictureRow{"exactly1500000Bytes", [] { return padded(1'500'000); }, "That picture couldn't be read."},
        PictureRow{"notBase64", [] { return std::string("not base64!"); }, "That picture couldn't be read."},
        PictureRow{"base64WithLineBreak",
                   [] {
                       auto t = jpeg(64, 48).toBase64().toStdString();
                       // The rest of the text stays valid, so this row fails only if the decoding
                       // is strict; a lenient decoder skips the line break.
                       return t.insert(8, "\n");
                   },
                   "That picture couldn't be read."},
        PictureRow{"startsFFD8ButIsNoPicture",
                   [] { return QByteArray("\xFF\xD8garbage garbage").toBase64().toStdString(); },
                   "That picture couldn't be read."},
        PictureRow{"png",
                   [] {
                       // A sound picture in another format: being readable is not enough, it has
                       // to be a JPEG.
                       QImage picture(8, 8, QImage::Format_RGB32);
                       picture.fill(Qt::red);
                       QByteArray bytes;
                       QBuffer buffer(&bytes);
                       buffer.open(QIODevice::WriteOnly);
                       picture.save(&buffer, "PNG");
                       return bytes.toBase64().toStdString();
                   },
                   "That picture couldn't be read."},
        PictureRow{"declares30000x30000",
                   [] { return withDeclaredSize(jpeg(64, 48), 30000, 30000).toBase64().toStdString(); },
                   "That picture couldn't be read."}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture passes the checks and the model then refuses it, so the phone gets another text than
// for an unreadable picture.
TEST_F(Messages, AFaceTheModelDidNotAddIsReported)
{
    host.addFaceWorks = false;
    start();
    auto& p = paired();
    p.send({{"t", "addFace"}, {"jpeg", jpeg(64, 48).toBase64().toStdString()}});
    ASSERT_TRUE(pumpUntil([&] { return p.last("error") != nullptr; }));
    EXPECT_EQ((*p.last("error"))["message"], "Couldn't add that picture.");
}

// The frames go straight into handle(), past the relay, so a test can send what a phone helper
// would not build.
TEST_F(Messages, FramesThatBreakTheLimitsAreIgnored)
{
    start();
    auto& p = paired();
    std::string deep = R"({"t":"msg","from":"x","data":{"t":"scene","id":"S1","x":)";
    // Twenty arrays inside each other keep the JSON well formed; the nesting is what sets this
    // frame apart.
    for (int i = 0; i < 20; ++i)
        deep += "[";
    for (int i = 0; i < 20; ++i)
        deep += "]";
    deep += "}}";
    remote->handle(QString::fromStdString(deep));
    remote->handle("not json");
    // The sender is a number where a text is expected.
    remote->handle(R"({"t":"msg","from":5,"data":{"t":"clear"}})");
    // An opened connection that has not greeted doesn't count as online, so the total below stays
    // at the one paired phone.
    remote->handle(R"({"t":"phone","id":"x","event":"open"})");
    marker(p);
    // The marker's own write is the only one, which also shows that the remote still works after
    // the bad frames.
    EXPECT_EQ(host.calls, std::vector<std::string>{"bodyless:on"});
    EXPECT_EQ(remote->online(), 1);
}

}  // namespace
