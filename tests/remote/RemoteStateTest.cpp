// The state message, the thumbnails and the sliders and choices phones are sent.
#include "tests/remote/RemoteRig.h"

#include <QBuffer>
#include <QImageReader>

using namespace remotetest;
using facetta::Effect;
using pipeline::Param;
using quillora::test::pumpUntil;

namespace {

// The tests on this fixture call controls() and apply() directly and never start(), so the results
// are there as soon as a call returns and nothing has to be waited for.
class Controls : public RemoteRig {
protected:
    void SetUp() override
    {
        RemoteRig::SetUp();
        remote = std::make_unique<remote::RemoteControl>(&host, options());
    }
    // Looks a control up in a fresh listing and gives nullptr when it is not offered. The static
    // copy keeps the returned pointer usable after the call, but the next call reassigns it, so
    // finish with one control before asking for another.
    const Json* control(const std::string& id) const
    {
        static Json list;
        list = remote->controls();
        for (const auto& c : list)
            if (c["id"] == id)
                return &c;
        return nullptr;
    }
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (const auto& c : remote->controls())
            out.push_back(c["id"]);
        return out;
    }
    // A refused change gives no sign here; tests see it only by the host's value staying as it
    // was.
    void set(const std::string& id, Json value) { remote->apply({{"id", id}, {"value", value}}); }
    // Both parts are needed: the custom effect without a face still works on the shape values, as
    // the last test of this fixture shows.
    void wearPhoto()
    {
        host.effect_ = Effect::custom;
        host.face_ = "F1";
    }
};

TEST_F(Controls, WithNoEffectOnlyTheLookIsOffered)
{
    host.effect_ = Effect::none;
    EXPECT_EQ(ids(), std::vector<std::string>{"look"});
    host.value(Param::look) = std::string("glam");
    EXPECT_EQ(ids(), (std::vector<std::string>{"look", "lookStyle", "lookStrength"}));
}

// One row checks both directions. In photoNudgeMirrored the model's 0.1 must be listed as -0.1,
// and a phone sending 0.2 must leave -0.2 in the model.
struct MirrorRow {
    const char* name;
    bool mirrored;
    bool photo;
    std::string id;
    double fieldValue;  // in the model
    double shown;       // on the phone
    double sent;        // a phone sets this
    double written;     // and the model gets this
};

class MirrorAndClamp : public Controls, public ::testing::WithParamInterface<MirrorRow> {};

// Returns a reference so that the test can set the field before listing and read the same field
// after writing. An id not named here falls through to the shape's size.
double& fieldOf(FakeHost& host, bool photo, const std::string& id)
{
    auto& f = host.f;
    if (id == "x")
        return photo ? f.photoFace.x : f.shape.x;
    if (id == "y")
        return photo ? f.photoFace.y : f.shape.y;
    if (id == "tilt")
        return photo ? f.photoFace.tilt : f.shape.tilt;
    if (id == "lookStrength")
        return std::get<double>(host.value(Param::lookStrength));
    return f.shape.size;
}

TEST_P(MirrorAndClamp, ShowAndWrite)
{
    const auto& row = GetParam();
    host.mirrored_ = row.mirrored;
    // A look has to be chosen, since lookStrength is not offered without one and its row would
    // find no control.
    host.value(Param::look) = std::string("natural");
    if (row.photo)
        wearPhoto();
    fieldOf(host, row.photo, row.id) = row.fieldValue;
    const Json* c = control(row.id);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ((*c)["value"].get<double>(), row.shown);
    set(row.id, row.sent);
    EXPECT_DOUBLE_EQ(fieldOf(host, row.photo, row.id), row.written);
}

// The nudge in x changes sign when mirrored, for photo and shape alike, while the photo's tilt
// changes sign when not mirrored. So 90 sent in photoTiltClampedTo25 ends as -25: limited to 25
// and turned round. The shapeY row also pins the rounding of shown values, 0.123456 being listed
// as 0.123.
INSTANTIATE_TEST_SUITE_P(Rows, MirrorAndClamp,
                         ::testing::Values(MirrorRow{"photoNudgeMirrored", true, true, "x", 0.1, -0.1, 0.2, -0.2},
                                           MirrorRow{"photoNudgeUnmirrored", false, true, "x", 0.1, 0.1, 0.2, 0.2},
                                           MirrorRow{"photoTiltMirrored", true, true, "tilt", 10, 10, 10, 10},
                                           MirrorRow{"photoTiltUnmirrored", false, true, "tilt", 10, -10, -10, 10},
                                           MirrorRow{"photoTiltClampedTo25", false, true, "tilt", 0, 0, 90, -25},
                                           MirrorRow{"shapeTiltClampedTo45", true, false, "tilt", 0, 0, 90, 45},
                                           MirrorRow{"shapeXMirrored", true, false, "x", -0.05, 0.05, 0.05, -0.05},
                                           MirrorRow{"shapeY", true, false, "y", 0.123456, 0.123, 1, 0.25},
                                           MirrorRow{"sizeAbove", true, false, "size", 1, 1, 5, 1.6},
                                           MirrorRow{"sizeBelow", true, false, "size", 1, 1, -1, 0.6},
                                           MirrorRow{"strength", true, false, "lookStrength", 1, 1, 2, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against the listing and the writing disagreeing about a sign: a flip done in only one of
// them would turn 0.07 into -0.07 here.
TEST_F(Controls, SendingBackWhatWasShownChangesNothing)
{
    for (bool mirrored : {true, false})
        for (bool photo : {true, false}) {
            host.mirrored_ = mirrored;
            host.effect_ = Effect::banana;
            // Clears the face that wearPhoto() left from the round before.
            host.face_.reset();
            if (photo)
                wearPhoto();
            // These values have at most two decimals, so rounding for the phone can't alter them.
            // Photo and shape get different numbers, so a write to the wrong set shows up.
            host.f.shape.x = 0.07, host.f.shape.tilt = 12, host.f.photoFace.x = -0.09, host.f.photoFace.tilt = -7;
            const auto before = host.f;
            for (const auto& c : remote->controls())
                if (c["kind"] == "slider")
                    set(c["id"], c["value"]);
            EXPECT_DOUBLE_EQ(host.f.shape.x, before.shape.x);
            EXPECT_DOUBLE_EQ(host.f.shape.tilt, before.shape.tilt);
            EXPECT_DOUBLE_EQ(host.f.photoFace.x, before.photoFace.x);
            EXPECT_DOUBLE_EQ(host.f.photoFace.tilt, before.photoFace.tilt);
        }
}

TEST_F(Controls, OnlyOfferedControlsAndOptionsChange)
{
    host.effect_ = Effect::turvel;
    set("size", "big");
    // Text sent to a slider is ignored, so the size keeps its starting value.
    EXPECT_EQ(host.f.shape.size, 1);
    set("eyes", "mine");  // no photo face worn
    EXPECT_TRUE(host.f.photoEyes);
    set("look", "sparkle");
    // An unknown option leaves the look alone, while "old" in the next step is on the list and is
    // taken.
    EXPECT_EQ(pipeline::asText(host.value(Param::look)), "none");
    set("look", "old");
    EXPECT_EQ(pipeline::asText(host.value(Param::look)), "old");
    set("shapeFace", "mouth");
    EXPECT_EQ(host.f.shapeFace, facetta::ShapeFace::features);
    set("shapeFace", "googly");  // not offered for the turvel
    EXPECT_EQ(host.f.shapeFace, facetta::ShapeFace::features);
    set("shapeFace", "whole");
    EXPECT_EQ(host.f.shapeFace, facetta::ShapeFace::whole);
    set("onMe", "off");
    // The switch is stored the other way round: "off" for onMe sets mainOff.
    EXPECT_TRUE(host.f.mainOff);
    // A null value and a message without an id must both be ignored without throwing.
    remote->apply({{"id", "size"}, {"value", nullptr}});
    remote->apply({{"value", 1}});
    EXPECT_EQ(host.f.shape.size, 1);
}

TEST_F(Controls, ShapeFaceOptionsFollowTheEffect)
{
    // Joins id and title so that one comparison covers both and their order. The list is empty
    // when the effect has no shapeFace control at all, as with googly.
    const auto optionsFor = [&](Effect e) {
        host.effect_ = e;
        std::vector<std::string> out;
        const Json* c = control("shapeFace");
        if (c)
            for (const auto& o : (*c)["options"])
                out.push_back(o["id"].get<std::string>() + "=" + o["title"].get<std::string>());
        return out;
    };
    EXPECT_EQ(optionsFor(Effect::turvel), (std::vector<std::string>{"features=Eyes and mouth", "whole=Whole face"}));
    EXPECT_EQ(optionsFor(Effect::banana),
              (std::vector<std::string>{"features=Eyes and mouth", "googly=Googly eyes", "whole=Whole face"}));
    EXPECT_EQ(optionsFor(Effect::lostKitten),
              (std::vector<std::string>{"features=Animal's eyes", "whole=Whole face"}));
    EXPECT_TRUE(optionsFor(Effect::googly).empty());
}

TEST_F(Controls, TheGlamourStyleNeedsItsNetwork)
{
    host.effect_ = Effect::none;
    host.value(Param::look) = std::string("glamour");
    // The style choice is missing here although a look is worn; the glam look in the first test
    // has it without this flag.
    EXPECT_EQ(ids(), (std::vector<std::string>{"look", "lookStrength"}));
    host.glamourStyle_ = true;
    EXPECT_EQ(ids(), (std::vector<std::string>{"look", "lookStyle", "lookStrength"}));
    set("lookStyle", "masculine");
    EXPECT_TRUE(host.flag(Param::lookMasculine));
}

TEST_F(Controls, APhotoEffectWaitingForItsFaceUsesTheShapeSetBothWays)
{
    host.effect_ = Effect::custom;
    host.face_.reset();
    // Unmirrored, so the x sent below is stored with its sign unchanged.
    host.mirrored_ = false;
    const Json* tilt = control("tilt");
    ASSERT_NE(tilt, nullptr);
    // A limit of 45 shows that the slider describes the shape; the photo's tilt stops at 25.
    EXPECT_EQ((*tilt)["max"], 45);
    set("x", 0.1);
    EXPECT_DOUBLE_EQ(host.f.shape.x, 0.1);
    EXPECT_DOUBLE_EQ(host.f.photoFace.x, 0);
}

// Has no setup of its own, so that each test can fill the host's lists before it makes the remote
// or calls start().
class State : public RemoteRig {};

TEST_F(State, TheMessageListsWhatIsWornAndWhatCanBePicked)
{
    host.scenes_ = {{"builtin.none", "None"}, {"builtin.evil", "Evil"}, {"S1", "Mine"}};
    host.animals_ = {"red_fox"};
    host.faces_ = {{"F1", {}}};
    host.effect_ = Effect::animal;
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    Json s = remote->stateMessage();
    // The animal effect is on but no animal is picked yet, which leaves the part after the colon
    // empty.
    EXPECT_EQ(s["effect"], "animal:");
    EXPECT_EQ(s["computer"], "Test computer");
    EXPECT_TRUE(s["face"].is_null());
    // The builtin.none scene is in the host's list but must not be sent.
    EXPECT_EQ(s["scenes"], Json::parse(R"([{"id":"builtin.evil","name":"Evil"},{"id":"S1","name":"Mine"}])"));
    EXPECT_EQ(s["faces"], Json::parse(R"([{"id":"F1"}])"));
    // Animals come after the other filters, and their title is made from the id: red_fox becomes
    // Red Fox.
    EXPECT_EQ(s["filters"].back(), Json::parse(R"({"id":"animal:red_fox","title":"Red Fox"})"));
    EXPECT_EQ(s["filters"].front(), Json::parse(R"({"id":"none","title":"My face"})"));
    EXPECT_EQ(s["toggles"], Json::parse(R"({"bodyless":false})"));
    // Fails when a key is added to the message or dropped from it, even one not checked above.
    EXPECT_EQ(s.size(), 10u);
    host.animal_ = "red_fox";
    EXPECT_EQ(remote->stateMessage()["effect"], "animal:red_fox");
}

TEST_F(State, WithoutTheModelOnlyTheKindIsSent)
{
    // Made on the heap so that it can be deleted while the remote still exists. The remote has to
    // notice that by itself and answer with the bare kind and no pictures.
    auto* gone = new FakeHost;
    remote = std::make_unique<remote::RemoteControl>(gone, options());
    delete gone;
    EXPECT_EQ(remote->stateMessage(), Json({{"t", "state"}}));
    EXPECT_TRUE(remote->thumbnails().empty());
}

TEST(Pictures, ASmallPictureIsEnlargedIntoTheSquareSlightlyAboveTheCentre)
{
    // The 100 by 50 picture grows by 1.92 to 192 by 96, which is 0.8 of the 240 square. Centred it
    // would start at y 72; 81.6 puts it 9.6 higher, as y counts upwards here.
    const QRectF r = remote::RemoteControl::squareRect(QSizeF(100, 50));
    EXPECT_DOUBLE_EQ(r.x(), 24);
    EXPECT_DOUBLE_EQ(r.y(), 81.6);
    EXPECT_DOUBLE_EQ(r.width(), 192);
    EXPECT_DOUBLE_EQ(r.height(), 96);
    quillora::test::guiApp();
    QImage source(100, 50, QImage::Format_ARGB32);
    source.fill(Qt::red);
    const QImage sq = remote::RemoteControl::square(source);
    EXPECT_EQ(sq.size(), QSize(240, 240));
    // y up 81.6..177.6 is y down 62.4..158.4: red inside, clear above and below.
    EXPECT_EQ(qAlpha(sq.pixel(120, 100)), 255);
    EXPECT_EQ(qAlpha(sq.pixel(120, 50)), 0);
    // Row 170 proves the turn from y up to y down: without it the picture would cover rows 81.6 to
    // 177.6 and be opaque here.
    EXPECT_EQ(qAlpha(sq.pixel(120, 170)), 0);
}

struct JpegRow {
    const char* name;
    QSize source, sent;
};

class JpegSizes : public ::testing::TestWithParam<JpegRow> {};

TEST_P(JpegSizes, AreAtMost240AndNeverEnlarged)
{
    quillora::test::guiApp();
    QImage source(GetParam().source, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    auto text = remote::RemoteControl::jpegText(source);
    ASSERT_TRUE(text);
    // The text is the JPEG file in base64, so it is decoded back to measure the picture a phone
    // would really get.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(*text));
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "jpeg");
    const QImage decoded = reader.read();
    EXPECT_EQ(decoded.size(), GetParam().sent);
    // Transparent pictures land on the dark grey.
    EXPECT_NEAR(qRed(decoded.pixel(0, 0)), 33, 3);
}

// The longer side sets the scale: 1000x500 shrinks by 0.24 to 240x120, and 10x2000 by 0.12, where
// the width of 1.2 becomes 1. A picture already within 240 keeps its size.
INSTANTIATE_TEST_SUITE_P(Sizes, JpegSizes,
                         ::testing::Values(JpegRow{"wide1000x500", {1000, 500}, {240, 120}},
                                           JpegRow{"small100x50", {100, 50}, {100, 50}},
                                           JpegRow{"tall10x2000", {10, 2000}, {1, 240}}),
                         [](const auto& info) { return std::string(info.param.name); });

QImage colour(QColor c, int w = 120, int h = 80)
{
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(c);
    return picture;
}

TEST_F(State, ThumbnailsLeaveOutNoneAndDrawTheGooglyEyes)
{
    // Two reasons for leaving a scene out are covered: builtin.none has a picture but is skipped,
    // and S2 is skipped for having none, like the cat below.
    host.scenes_ = {{"builtin.none", "None"}, {"S1", "Mine"}, {"S2", "No picture"}};
    host.sceneThumbs_ = {{"builtin.none", colour(Qt::black)}, {"S1", colour(Qt::blue)}};
    // Turvel and googly share this picture, so their thumbnails can differ only by what is drawn
    // on top for googly.
    const QImage turvel = colour(Qt::green);
    host.effectThumbs_ = {{Effect::turvel, turvel}, {Effect::googly, turvel}, {Effect::banana, colour(Qt::yellow)}};
    host.animals_ = {"owl", "cat"};
    host.animalThumbs_ = {{"owl", colour(Qt::gray)}};
    remote = std::make_unique<remote::RemoteControl>(&host, options());
    auto thumbs = remote->thumbnails();
    std::vector<std::string> filters, scenes;
    for (const auto& [id, t] : thumbs["filter"])
        filters.push_back(id);
    for (const auto& [id, t] : thumbs["scene"])
        scenes.push_back(id);
    // The ids are expected in alphabetical order, not in the order the host was filled.
    EXPECT_EQ(filters, (std::vector<std::string>{"animal:owl", "banana", "googly", "turvel"}));
    EXPECT_EQ(scenes, std::vector<std::string>{"S1"});
    EXPECT_NE(thumbs["filter"]["googly"], thumbs["filter"]["turvel"]);
    EXPECT_TRUE(thumbs["face"].empty());
}

TEST_F(State, PushesSendOnlyWhatChanged)
{
    host.scenes_ = {{"S1", "Mine"}};
    host.sceneThumbs_ = {{"S1", colour(Qt::blue)}};
    host.effectThumbs_ = {{Effect::turvel, colour(Qt::green)}};
    start();
    auto& p = paired();
    ASSERT_TRUE(pumpUntil([&] { return p.count("thumbs") == 2; }));  // greeting: scene and filter
    // Counted after the greeting, so that only what the pushes add is compared.
    const int states = p.count("state");

    remote->pushState();
    remote->pushState();  // nothing changed since the first push
    host.f.shape.size = 1.3;
    host.sceneThumbs_["S1"] = colour(Qt::red);  // a new picture under the same id
    remote->pushState();
    // Two states come from the first and third push, the second having nothing new. The thumbnail
    // messages add up to 2 from the greeting, 2 from the first push and 1 from the third.
    ASSERT_TRUE(pumpUntil([&] { return p.count("state") == states + 2 && p.count("thumbs") >= 5; }));
    // Leaves time for a surplus message to arrive, which the exact counts below would then catch.
    quillora::test::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(p.count("state"), states + 2);
    // The first push sends every thumbnail once (nothing was pushed before), the last only the scene.
    EXPECT_EQ(p.count("thumbs"), 5);
    const Json* last = p.last("thumbs");
    EXPECT_EQ((*last)["kind"], "scene");
    EXPECT_EQ((*last)["items"].size(), 1u);
}

TEST_F(State, AChangeOfTheModelReachesPhonesAfterAQuietMoment)
{
    start();
    auto& p = paired();
    const int states = p.count("state");
    // There is no pushState() here: the change itself has to set off the message.
    host.setEffect(Effect::broccoli);
    ASSERT_TRUE(pumpUntil([&] { return p.count("state") > states; }));
    EXPECT_EQ((*p.last("state"))["effect"], "broccoli");
}

TEST_F(State, NoPhoneMeansNothingIsBuilt)
{
    // Gives the remote a picture it could send, so that the zero counts below mean something.
    host.effectThumbs_ = {{Effect::turvel, colour(Qt::green)}};
    start();
    auto& watcher = phone();  // joined, never greeted
    remote->pushState();
    // A greeting that is refused must not bring the phone any state or pictures either.
    greet(watcher, "wrong");
    EXPECT_EQ(watcher.count("state"), 0);
    EXPECT_EQ(watcher.count("thumbs"), 0);
}

}  // namespace
