// The props and visitors on the Pipeline: lists, placing, moving, deleting, the art and the visitor
// handed to the engine, and what a broken art or a stale visitor load does.
#include "../PipelineTestSupport.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/extras/Intruder.h"
#include "facetta/extras/PropArt.h"
#include "pipeline/FilterState.h"
#include "pipeline/Recording.h"
#include "pipeline/RoomExtras.h"

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <fstream>

using namespace pipeline;
using namespace pipeline::testing;
using facetta::Thing;
using nlohmann::json;

namespace {

void clip(const fs::path& folder, const std::string& file, json extra = json::object())
{
    json meta = {{"frameW", 8}, {"frameH", 8}, {"cols", 2}, {"count", 4}, {"fps", 10}};
    meta.merge_patch(extra);
    fs::create_directories(folder);
    std::ofstream(folder / (file + ".json")) << meta.dump();
    cv::imwrite((folder / (file + ".png")).string(), cv::Mat(16, 16, CV_8UC4, cv::Scalar(40, 80, 120, 255)));
}

class Room : public ::testing::Test {
protected:
    Room()
    {
        // The built-in art (its elves, plant and dog, its walking elf) and packs made here.
        clip(packs / "props", "prop_lamp", {{"title", "Pack lamp"}, {"walk", 0.5}});
        clip(packs / "props", "prop_plant", {{"title", "Pack plant"}});
        clip(packs / "visitors", "visitor_big_dog");
        clip(packs / "visitors", "visitor_fox", {{"title", "Mr Fox"}});
        p = std::make_unique<Pipeline>(quietOptions(store, dir.path));
        builtIn = p->resources();
        Recording::Services services;
        services.folder = dir.path / "movies";
        p->recording().setServices(services);
        extras().reloadProps();
        extras().waitForLoads();
    }
    RoomExtras& extras() { return p->roomExtras(); }
    FilterState& filters() { return p->filters(); }
    fs::path own() const { return dir.path / "movies" / "Props"; }
    std::vector<double> xs() const
    {
        std::vector<double> out;
        for (const auto& prop : p->filters().props())
            out.push_back(std::round(prop.fit.x * 100) / 100);
        return out;
    }
    // What the engine has now.
    template <class F>
    auto onEngine(F read)
    {
        extras().waitForLoads();
        decltype(read(std::declval<facetta::FilterEngine&>())) out{};
        p->toEngine("test", [&](facetta::FilterEngine& e) { out = read(e); });
        p->drainFrameQueue();
        return out;
    }

    TempDir dir;
    fs::path packs = dir.path / "data" / "Packs";
    fs::path builtIn;
    platform::Defaults store{dir.path / "settings.json"};
    std::unique_ptr<Pipeline> p;
};

TEST_F(Room, ListsJoinTheFoldersLaterOnesWinning)
{
    EXPECT_EQ(extras().propNames(),
              (std::vector<std::string>{"dog", "elf_boxer", "elf_kettlebell", "elf_squats", "lamp", "plant"}));
    EXPECT_EQ(extras().propTitle("elf_boxer"), "Boxing elf");
    EXPECT_EQ(extras().propTitle("lamp"), "Pack lamp");
    EXPECT_EQ(extras().propTitle("plant"), "Pack plant");
    EXPECT_FALSE(extras().isPropDeletable("dog"));
    clip(own(), "prop_lamp", {{"title", "My lamp"}});
    extras().reloadProps();
    EXPECT_EQ(extras().propTitle("lamp"), "My lamp");
    EXPECT_TRUE(extras().isPropDeletable("lamp"));
    // Deleting the own lamp brings the pack's back.
    extras().deleteProp("lamp");
    EXPECT_EQ(extras().propTitle("lamp"), "Pack lamp");
    EXPECT_EQ(p->status().toStdString(), "Deleted My lamp from this computer.");

    EXPECT_EQ(extras().visitorNames(), (std::vector<std::string>{"big_dog", "elf", "fox"}));
    EXPECT_EQ(extras().visitorTitles().at("elf"), "Elf");
    EXPECT_EQ(extras().visitorTitles().at("big_dog"), "Big Dog");
    EXPECT_EQ(extras().visitorTitles().at("fox"), "Mr Fox");
}

TEST_F(Room, NewPropsTakeTheFirstFreeOfNinePlacesSelectedAndUndoable)
{
    extras().placeProp("plant");
    extras().placeProp("elf_boxer");
    extras().placeProp("lamp");
    EXPECT_EQ(xs(), (std::vector<double>{0.4, 0.3, 0.2}));
    const auto& placed = filters().props();
    EXPECT_EQ(placed[0].fit.size, 0.8);
    EXPECT_EQ(placed[1].fit.size, 0.75);
    EXPECT_EQ(placed[2].walk, 0.5);
    EXPECT_EQ(placed[0].fit.y, FilterState::propStartY);
    ASSERT_TRUE(placed[0].phase);
    EXPECT_GE(*placed[0].phase, 0);
    EXPECT_LT(*placed[0].phase, 60);
    EXPECT_EQ(filters().selectedThing(), Thing::prop(2));
    EXPECT_TRUE(filters().canUndo());
    filters().undo();
    EXPECT_EQ(xs(), (std::vector<double>{0.4, 0.3}));

    // Unmirrored the places mirror; with all nine taken the first is used again.
    filters().setProps({});
    filters().set(Param::mirrorPreview, false);
    for (int i = 0; i < 10; ++i)
        extras().placeProp("plant");
    EXPECT_EQ(xs(), (std::vector<double>{-0.4, -0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3, 0.4, -0.4}));
    // A prop higher up does not take a place.
    filters().set(Param::mirrorPreview, true);
    filters().setProps({{"plant", {1, 0.4, 0.4, 0}, {}, {}}});
    extras().placeProp("plant");
    EXPECT_EQ(xs(), (std::vector<double>{0.4, 0.4}));
}

// A new prop is drawn whole inside the picture, all along the path it walks, its feet above the chips
// along the preview's bottom edge (their band on the smallest preview: 32 of 200 points), on the left
// as seen: the engine's own render of a standing prop and of the built-in dog that walks, both sides.
TEST_F(Room, ANewPropIsDrawnWholeInsideThePictureAboveTheChips)
{
    struct Row {
        const char* name;
        bool mirrored;
    };
    const auto source = platform::PixelBuffer::create(1280, 720);
    const auto out = platform::PixelBuffer::create(1280, 720);
    ASSERT_TRUE(source && out);
    std::memset(source->data(), 128, source->byteCount());
    for (const Row& row : {Row{"dog", true}, Row{"dog", false}, Row{"plant", true}, Row{"elf_boxer", false}}) {
        SCOPED_TRACE(std::string(row.name) + (row.mirrored ? " mirrored" : " unmirrored"));
        filters().setProps({});
        filters().set(Param::mirrorPreview, row.mirrored);
        extras().placeProp(row.name);
        // Copies at phases over two of the dog's walks (5.7 s each here), drawn in one render.
        auto placed = filters().props();
        ASSERT_EQ(placed.size(), 1u);
        for (int k = 1; k < 24; ++k) {
            placed.push_back(placed[0]);
            placed.back().phase = *placed[0].phase + k * 0.5;
        }
        filters().setProps(placed);
        const auto art = facetta::PropArt::load(row.name, *extras().propFolder(row.name));
        const double w = art->clip->frameW * 720 / art->srcH * placed[0].fit.size / 1280;
        const double h = art->clip->frameH / art->srcH * placed[0].fit.size;
        // The room is drawn once the person's mask has come back from its job.
        auto props = [](const std::vector<facetta::ThingBox>& things) {
            std::vector<facetta::ThingBox> out;
            std::copy_if(things.begin(), things.end(), std::back_inserter(out),
                         [](const auto& t) { return t.thing.which() == Thing::Case::prop; });
            return out;
        };
        std::vector<facetta::ThingBox> drawn;
        pumpUntil(
            [&] {
                drawn = props(onEngine([&](facetta::FilterEngine& e) {
                    e.render(source, *out);
                    return e.things();
                }));
                return drawn.size() == placed.size();
            },
            std::chrono::seconds(30));
        ASSERT_EQ(drawn.size(), placed.size());
        for (const auto& t : drawn) {
            EXPECT_NEAR(t.rect.width(), w, 1.0 / 1280) << "cut by the picture's side, copy " << t.thing.propIndex();
            EXPECT_NEAR(t.rect.height(), h, 1.0 / 720) << "cut by the picture's top or bottom";
            EXPECT_LE(t.rect.bottom(), 1 - 32.0 / 200) << "under the chips";
            EXPECT_EQ(t.rect.center().x() > 0.5, row.mirrored) << "not on the left as seen";
        }
    }
}

TEST_F(Room, MovingRemovingAndClearingThePlacedList)
{
    for (const char* n : {"plant", "elf_boxer", "lamp"})
        extras().placeProp(n);
    ASSERT_EQ(filters().props().size(), 3u);
    filters().select(Thing::prop(1));
    filters().refreshUndoState();
    const bool couldUndo = filters().canUndo();
    // The first to the end: the selected second becomes the first.
    extras().movePlacedProps({0}, 3);
    EXPECT_EQ(filters().props()[2].name, "plant");
    EXPECT_EQ(filters().selectedThing(), Thing::prop(0));
    // An unchanged order makes no undo mark.
    filters().undo();
    EXPECT_EQ(filters().props()[0].name, "plant");
    const auto before = filters().props();
    extras().movePlacedProps({1}, 1);
    EXPECT_EQ(filters().props(), before);
    EXPECT_EQ(couldUndo, true);
    extras().removePlacedProp(5);
    EXPECT_EQ(filters().props().size(), 3u);
    extras().removePlacedProp(0);
    EXPECT_EQ(filters().props().size(), 2u);
    extras().clearAllProps();
    EXPECT_TRUE(filters().props().empty());
    filters().undo();
    EXPECT_EQ(filters().props().size(), 2u);
}

TEST_F(Room, DeletingRemovesTheFilesOfThatPropOnly)
{
    clip(own(), "prop_cat");
    clip(own(), "prop_cat_big");
    std::ofstream(own() / "prop_cat.mp4") << "x";
    std::ofstream(own() / "prop_cat_thumb.jpg") << "x";
    extras().reloadProps();
    extras().placeProp("cat");
    extras().placeProp("plant");
    extras().deleteProp("cat");
    for (const char* gone : {"prop_cat.json", "prop_cat.png", "prop_cat.mp4", "prop_cat_thumb.jpg"})
        EXPECT_FALSE(fs::exists(own() / gone)) << gone;
    EXPECT_TRUE(fs::exists(own() / "prop_cat_big.json"));
    ASSERT_EQ(filters().props().size(), 1u);
    EXPECT_EQ(filters().props()[0].name, "plant");
    extras().deleteProp("dog");  // built in: nothing happens
    EXPECT_TRUE(fs::exists(builtIn / "prop_dog.json"));
    // A placed prop whose files went away leaves the room at the next listing.
    extras().placeProp("cat_big");
    filters().select(Thing::prop(1));
    fs::remove(own() / "prop_cat_big.json");
    extras().reloadProps();
    ASSERT_EQ(filters().props().size(), 1u);
    EXPECT_FALSE(filters().selectedThing());
}

TEST_F(Room, PlacedPropsReachTheEngineAndABrokenArtEndsTheLoadingWithASentence)
{
    extras().placeProp("plant");
    extras().placeProp("lamp");
    EXPECT_EQ(onEngine([](facetta::FilterEngine& e) { return e.settings().props.size(); }), 2u);
    EXPECT_FALSE(extras().propsArtLoading());
    EXPECT_EQ(extras().placedPropTitles(), (std::vector<std::string>{"Pack plant", "Pack lamp"}));

    clip(packs / "props", "prop_broken", {{"count", 0}});
    extras().reloadProps();
    extras().placeProp("broken");
    EXPECT_TRUE(extras().propsArtLoading());
    extras().waitForLoads();
    EXPECT_FALSE(extras().propsArtLoading());
    EXPECT_EQ(p->status().toStdString().rfind("Couldn't load the prop broken: ", 0), 0u) << p->status().toStdString();
    EXPECT_EQ(onEngine([](facetta::FilterEngine& e) { return e.settings().props.size(); }), 2u);
}

// The room follows the filter state's writes, not its held notices: a prop dragged during a gesture
// moves in the engine's picture before the gesture ends.
TEST_F(Room, ADraggedPropMovesInTheEngineWhileTheGestureRuns)
{
    extras().placeProp("plant");
    extras().waitForLoads();
    ASSERT_EQ(filters().selectedThing(), Thing::prop(0));
    filters().showThings({facetta::ThingBox{Thing::prop(0), QRectF(0.4, 0.4, 0.2, 0.2), 1, 0}});
    const double x = filters().props()[0].fit.x;
    filters().beginGesture();
    filters().dragSelected(0.05, 0);
    EXPECT_NEAR(onEngine([](facetta::FilterEngine& e) { return e.settings().props.at(0)->x; }), x + 0.05, 1e-12);
    filters().endGesture();
}

TEST_F(Room, OnlyTheLastChosenListedVisitorWalksIn)
{
    auto engineVisitor = [&] {
        return onEngine([](facetta::FilterEngine& e) -> std::string {
            const auto& in = e.settings().intruder;
            return in && in->clip ? in->clip->name : "";
        });
    };
    filters().setVisitor("fox");
    filters().setVisitor("big_dog");
    EXPECT_EQ(engineVisitor(), "big_dog");
    // Ghost on: the same clip, the running walk kept, 0.45 opacity.
    filters().set(Param::visitorGhost, true);
    auto ghost = onEngine([](facetta::FilterEngine& e) { return e.settings().intruder; });
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->opacity, 0.45);
    EXPECT_FALSE(ghost->restart);
    EXPECT_EQ(ghost->every, 15);
    // A name that is not listed never becomes a path: nobody walks in.
    filters().setVisitor("../Packs/visitors/fox");
    EXPECT_EQ(engineVisitor(), "");
    filters().setVisitor("none");
    EXPECT_EQ(engineVisitor(), "");
}

TEST_F(Room, AMadePropIsPlacedAndNamedInTheStatusLine)
{
    const fs::path picture = dir.path / "Red Ball.png";
    cv::Mat green(300, 400, CV_8UC4, cv::Scalar(0, 255, 0, 255));
    cv::circle(green, {200, 150}, 60, cv::Scalar(30, 30, 220, 255), cv::FILLED);
    cv::imwrite(picture.string(), green);
    extras().makeProp(picture);
    EXPECT_TRUE(extras().importingProp());
    EXPECT_EQ(p->status().toStdString(), "Cutting out Red Ball.png\u2026");
    extras().makeProp(picture);  // one at a time
    extras().waitForLoads();
    EXPECT_FALSE(extras().importingProp());
    EXPECT_EQ(p->status().toStdString(), "Added Red Ball to your props and your room.");
    ASSERT_EQ(filters().props().size(), 1u);
    EXPECT_EQ(filters().props()[0].name, "yours_red_ball");
    EXPECT_TRUE(extras().isPropDeletable("yours_red_ball"));

    extras().makeProp(dir.path / "missing.png");
    extras().waitForLoads();
    EXPECT_EQ(p->status().toStdString(), "Couldn't make a prop from missing.png: That picture couldn't be opened.");
}

}  // namespace
