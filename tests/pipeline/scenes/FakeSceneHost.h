#pragma once
// The scenes' host for the scene tests: a real filter state on a test host (its store the test's),
// lists a test fills, a scripted preview, and a log of what a scene did, in order: the scripted calls
// ("fade", "selectFace …", "selectAnimal …", "reloadAnimals", "reloadBackgrounds") and the filter
// state's notices ("effect custom", "torso robot", "wig bob", "worn hat=party", "look=glam", "props 1",
// "subject", "background studio.pink").

#include "pipeline/FilterState.h"
#include "pipeline/SceneHost.h"
#include "platform/Defaults.h"

#include <QString>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pipeline::testing {

class FakeSceneHost : public SceneHost {
public:
    explicit FakeSceneHost(platform::Defaults& store)
        : store_(store)
    {
        FilterState::Host h;
        h.defaults = &store_;
        h.settings = &settings;
        h.setStatus = [this](const QString& text) { status = text; };
        h.statusText = [this] { return status; };
        h.torsoNames = [this] { return torsos; };
        h.animalNames = [this] { return animals; };
        h.selectedAnimal = [this] { return animal; };
        h.faceListed = [this](const std::string& id) { return contains(faces, id); };
        h.installed = [this](ChoiceKind kind, const std::string& id) {
            static const std::vector<std::string> builtIn{"none", "blur", "studio.grey", "studio.blue", "studio.pink"};
            return kind != ChoiceKind::background || contains(builtIn, id) || contains(backgrounds, id);
        };
        state = std::make_unique<FilterState>(std::move(h));
        QObject::connect(state.get(), &FilterState::choiceChanged, [this](ChoiceKind kind) {
            log(std::string(choiceRow(kind).storeKey) + " " + state->chosen(kind));
        });
        QObject::connect(state.get(), &FilterState::wigChanged,
                         [this] { log("wig " + std::string(facetta::textValue(state->wig()))); });
        QObject::connect(state.get(), &FilterState::wornChanged, [this] {
            std::string text = "worn";
            for (const auto& [k, v] : state->worn())
                text += " " + std::string(facetta::textValue(k)) + "=" + v;
            log(text);
        });
        QObject::connect(state.get(), &FilterState::parameterChanged, [this](Param p) {
            std::ostringstream o;
            o << parameterRow(p).key << "=" << std::boolalpha;
            std::visit([&](const auto& x) { o << x; }, state->value(p));
            log(o.str());
        });
        store_.setWatcher([this](std::string_view key) {
            if (key == "props")
                log("props " + std::to_string(state->props().size()));
            else if (key == "subjectSize" || key == "subjectX" || key == "subjectY" || key == "subjectTilt")
                log("subject");
        });
    }
    ~FakeSceneHost() override { store_.setWatcher({}); }

    facetta::EngineSettings settings;
    std::unique_ptr<FilterState> state;
    std::optional<std::string> animal;
    QImage preview;
    QImage withoutHead;           // the render without the worn head
    int picturesWithoutHead = 0;  // answers given
    // Installed.
    std::vector<std::string> faces, animals, torsos, visitors, propList, backgrounds;
    // What happened; a notice repeated at once is logged once.
    std::vector<std::string> calls;
    QString status;

    // A 3D head model worn as the face, or taken off.
    void wearHead(bool on)
    {
        if (on)
            state->choose(ChoiceKind::effect, "none");
        state->choose(ChoiceKind::model, on ? "bust" : "");
    }
    std::array<double, 4> subject() const
    {
        const Fit you = state->fit({PieceKind::you});
        return {you.size, you.x, you.y, you.tilt};
    }

    platform::Defaults& store() override { return store_; }
    FilterState& filters() override { return *state; }
    QImage previewPicture() const override { return preview; }
    // Comes a moment later, as the real one comes with the next frame.
    void pictureWithoutHead(std::function<void(QImage)> done) override
    {
        calls.push_back("pictureWithoutHead");
        QTimer::singleShot(0, [this, done = std::move(done), picture = withoutHead] {
            done(picture);
            ++picturesWithoutHead;
        });
    }
    std::vector<std::string> installed(Listed what) const override
    {
        switch (what) {
        case Listed::faces: return faces;
        case Listed::animals: return animals;
        case Listed::torsos: return torsos;
        case Listed::visitors: return visitors;
        case Listed::props: return propList;
        case Listed::backgrounds: return backgrounds;
        }
        return {};
    }
    void reload(Listed what) override
    {
        calls.push_back(what == Listed::animals ? "reloadAnimals" : "reloadBackgrounds");
    }
    void applyAsScene(const std::function<void()>& change) override
    {
        calls.push_back("fade");
        change();
    }
    void selectFace(const std::string& id, bool wear) override
    {
        calls.push_back("selectFace " + id + (wear ? " wear" : ""));
        state->selectFace(id, wear);
    }
    std::optional<std::string> selectedAnimal() const override { return animal; }
    void selectAnimal(const std::string& id) override
    {
        animal = id;
        calls.push_back("selectAnimal " + id);
    }
    void setStatus(const QString& text) override { status = text; }

private:
    static bool contains(const std::vector<std::string>& list, const std::string& id)
    {
        return std::find(list.begin(), list.end(), id) != list.end();
    }
    void log(const std::string& what)
    {
        if (calls.empty() || calls.back() != what)
            calls.push_back(what);
    }

    platform::Defaults& store_;
};

}  // namespace pipeline::testing
