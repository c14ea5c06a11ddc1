#pragma once
// A FilterState on a test host: a temporary settings store, a stepped clock, a recording engine queue
// (every hand-off in order, with the settings value it carried), asset lists the test fills, and a
// scripted people engine run on its own queue as the frame queue would. Header only: its users link
// the pipeline target.

#include "pipeline/FilterState.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <set>

namespace pipeline::testing {

using facetta::AccessoryKind;
using facetta::Effect;
using facetta::Thing;
using facetta::ThingBox;
using quillora::test::PrintTo;
using quillora::test::pumpUntil;
using quillora::test::RowName;
using quillora::test::TempDir;

// Answers the tagging jobs from a script: who stands where, and the engine's tag list.
class ScriptedPeople : public PeopleEngine {
public:
    std::mutex lock;
    facetta::PersonHit hit = facetta::PersonHit::other;  // what personAt answers
    bool faceThere = true;                               // chooseWearer
    int tagged = 0;
    bool off = false;
    std::vector<std::string> calls;

    facetta::PersonHit personAt(double, double) override
    {
        calls.push_back("personAt");
        return hit;
    }
    facetta::TagResult toggleTag(double, double) override
    {
        calls.push_back("toggleTag");
        if (hit == facetta::PersonHit::none)
            return facetta::TagResult::noFace;
        if (hit == facetta::PersonHit::me)
            return facetta::TagResult::you;
        if (hit == facetta::PersonHit::tagged) {
            --tagged;
            return facetta::TagResult::removed;
        }
        if (tagged >= maxTagged)
            return facetta::TagResult::full;
        ++tagged;
        return facetta::TagResult::added;
    }
    bool chooseWearer(double, double) override
    {
        calls.push_back("chooseWearer");
        return faceThere;
    }
    int taggedCount() override { return tagged; }
    bool mainOff() override { return off; }
    void setMainOff(bool o) override { off = o; }
    void untagAll() override
    {
        calls.push_back("untagAll");
        tagged = 0;
    }
};

class FilterFixture : public ::testing::Test {
public:  // rows of the tables prepare the fixture
    TempDir dir;
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    facetta::EngineSettings settings;
    std::vector<std::string> handOffs;                  // "what" of every hand-off, in order
    std::vector<facetta::EngineSettings> handedValues;  // the settings value each one carried
    double clock = 1000;
    QString statusLine;
    bool source = true;
    std::vector<std::string> torsoNames{"hoodie", "kitten", "robot"};
    std::vector<std::string> animalNames{"fox"};
    std::optional<std::string> animal;
    std::set<std::string> faces;  // saved photo faces
    std::optional<std::string> scene;
    std::vector<std::string> sceneList;
    std::vector<std::string> appliedScenes;
    ScriptedPeople people;
    platform::DispatchQueue frames{"test.frames"};
    std::unique_ptr<FilterState> state;

    void SetUp() override
    {
        quillora::test::guiApp();
        make();
    }

    FilterState::Host host()
    {
        FilterState::Host h;
        h.defaults = store.get();
        h.settings = &settings;
        h.push = [this](const std::string& what, FilterState::Hand) {
            handOffs.push_back(what);
            handedValues.push_back(settings);
        };
        h.setStatus = [this](const QString& t) { statusLine = t; };
        h.statusText = [this] { return statusLine; };
        h.now = [this] { return clock; };
        h.hasSource = [this] { return source; };
        h.toPeople = [this](std::function<void(PeopleEngine&)> job) {
            frames.async([this, job = std::move(job)] { job(people); });
        };
        h.torsoNames = [this] { return torsoNames; };
        h.faceListed = [this](const std::string& id) { return faces.count(id) > 0; };
        h.animalNames = [this] { return animalNames; };
        h.selectedAnimal = [this] { return animal; };
        h.activeScene = [this] { return scene; };
        h.setActiveScene = [this](const std::string& id) { scene = id; };
        h.sceneListed = [this](const std::string& id) {
            return std::find(sceneList.begin(), sceneList.end(), id) != sceneList.end();
        };
        h.applyScene = [this](const std::string& id) { appliedScenes.push_back(id); };
        return h;
    }

    void make()
    {
        state = std::make_unique<FilterState>(host());
        handOffs.clear();
        handedValues.clear();
    }

    // The frame path's boxes of one shown frame.
    void show(std::vector<ThingBox> boxes) { state->showThings(std::move(boxes)); }
    static ThingBox box(Thing t, double x, double y, double w, double h, double unit = 1, double roll = 0)
    {
        return ThingBox{t, QRectF(x, y, w, h), unit, roll};
    }
    std::optional<std::vector<double>> storedList(const char* key, const std::string& entry)
    {
        auto d = store->dictionary(key);
        if (!d || !d->contains(entry))
            return std::nullopt;
        return (*d)[entry].get<std::vector<double>>();
    }
    void placeProps(int n)
    {
        std::vector<PlacedProp> props;
        for (int i = 0; i < n; ++i)
            props.push_back({"prop" + std::to_string(i), {1, 0, 0, 0}, {}, {}});
        state->setProps(props);
    }
};

}  // namespace pipeline::testing
