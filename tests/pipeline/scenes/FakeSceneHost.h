#pragma once
// A scripted filter state for the scene tests: fields a test sets, lists it fills, a real settings
// store, and a log of every call a scene makes, in order.

#include "pipeline/SceneHost.h"
#include "platform/Defaults.h"

#include <QString>
#include <QTimer>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pipeline::testing {

class FakeSceneHost : public SceneHost {
public:
    explicit FakeSceneHost(platform::Defaults& store)
        : store_(store)
    {
    }

    // Current choices.
    facetta::Effect effectNow = facetta::Effect::turvel;
    std::optional<std::string> face, animal;
    facetta::Wig wigNow = facetta::Wig::none;
    std::map<facetta::AccessoryKind, std::string> wornNow;
    std::string torsoNow = "none", background = "none", visitorNow = "none";
    std::map<Param, ParamValue> paramsNow = [] {
        std::map<Param, ParamValue> m;
        for (const auto& row : parameters())
            m[row.id] = row.fallback;
        return m;
    }();
    std::vector<PlacedProp> propsNow;
    std::array<double, 4> subject{1, 0, 0, 0};
    QImage preview;
    bool headWorn = false;
    QImage withoutHead;  // the render without the worn head
    int picturesWithoutHead = 0;  // answers given
    // Installed.
    std::vector<std::string> faces, animals, torsos, visitors, propList, backgrounds;
    // What happened.
    std::vector<std::string> calls;
    QString status;

    platform::Defaults& store() override { return store_; }
    facetta::Effect effect() const override { return effectNow; }
    std::optional<std::string> selectedFace() const override { return face; }
    std::optional<std::string> selectedAnimal() const override { return animal; }
    facetta::Wig wig() const override { return wigNow; }
    std::map<facetta::AccessoryKind, std::string> worn() const override { return wornNow; }
    std::optional<std::string> accessoryFitKey(facetta::AccessoryKind kind) const override
    {
        std::optional<std::string> item;
        if (kind == facetta::AccessoryKind::wig) {
            if (wigNow != facetta::Wig::none)
                item = std::string(facetta::textValue(wigNow));
        } else if (auto it = wornNow.find(kind); it != wornNow.end()) {
            item = it->second;
        }
        if (!item || (effectNow == facetta::Effect::custom && !face))
            return std::nullopt;
        const std::string context = effectNow == facetta::Effect::custom ? "face:" + *face
                                                                         : std::string(facetta::textValue(effectNow));
        return std::string(facetta::textValue(kind)) + "_" + *item + "|" + context;
    }
    std::string torso() const override { return torsoNow; }
    std::string selectedBackground() const override { return background; }
    std::string visitor() const override { return visitorNow; }
    ParamValue parameter(Param p) const override { return paramsNow.at(p); }
    std::vector<PlacedProp> props() const override { return propsNow; }
    std::array<double, 4> subjectFit() const override { return subject; }
    QImage previewPicture() const override { return preview; }
    bool headModelWorn() const override { return headWorn; }
    // Comes a moment later, as the real one comes with the next frame.
    void pictureWithoutHead(std::function<void(QImage)> done) override
    {
        calls.push_back("pictureWithoutHead");
        QTimer::singleShot(0, [this, done = std::move(done), picture = withoutHead] {
            done(picture);
            ++picturesWithoutHead;
        });
    }
    std::vector<std::string> faceIds() const override { return faces; }
    std::vector<std::string> animalNames() const override { return animals; }
    std::vector<std::string> torsoNames() const override { return torsos; }
    std::vector<std::string> visitorNames() const override { return visitors; }
    std::vector<std::string> propNames() const override { return propList; }
    std::vector<std::string> backgroundIds() const override { return backgrounds; }

    void beginSceneFade() override { calls.push_back("fade"); }
    void selectFace(const std::string& id, bool wear) override
    {
        face = id;
        calls.push_back("selectFace " + id + (wear ? " wear" : ""));
    }
    void selectAnimal(const std::string& id) override
    {
        animal = id;
        calls.push_back("selectAnimal " + id);
    }
    void setEffect(facetta::Effect e) override
    {
        effectNow = e;
        calls.push_back("effect " + std::string(facetta::textValue(e)));
    }
    void setWig(facetta::Wig w) override
    {
        wigNow = w;
        calls.push_back("wig " + std::string(facetta::textValue(w)));
    }
    void setWorn(std::map<facetta::AccessoryKind, std::string> w) override
    {
        wornNow = std::move(w);
        std::string text = "worn";
        for (const auto& [k, v] : wornNow)
            text += " " + std::string(facetta::textValue(k)) + "=" + v;
        calls.push_back(text);
    }
    void setTorso(const std::string& n) override
    {
        torsoNow = n;
        calls.push_back("torso " + n);
    }
    // One call: "parameters key=value …" in the order given.
    void applyParameters(const ParamChanges& changes) override
    {
        std::string text = "parameters";
        for (const auto& [p, v] : changes) {
            paramsNow[p] = v;
            text += " " + std::string(parameterRow(p).key) + "=";
            std::visit(
                [&](const auto& x) {
                    std::ostringstream o;
                    o << std::boolalpha << x;
                    text += o.str();
                },
                v);
        }
        calls.push_back(text);
    }
    void setVisitor(const std::string& n) override
    {
        visitorNow = n;
        calls.push_back("visitor " + n);
    }
    void setProps(std::vector<PlacedProp> p) override
    {
        propsNow = std::move(p);
        calls.push_back("props " + std::to_string(propsNow.size()));
    }
    void setSubjectFit(double size, double x, double y, double tilt) override
    {
        subject = {size, x, y, tilt};
        calls.push_back("subject");
    }
    void selectBackground(const std::string& id, bool onlyWhenChanged, bool forScene) override
    {
        background = id;
        calls.push_back("background " + id + (onlyWhenChanged ? " ifChanged" : "") + (forScene ? " forScene" : ""));
    }
    void turnFiltersOff() override { calls.push_back("filtersOff"); }
    void reloadAnimals() override { calls.push_back("reloadAnimals"); }
    void reloadBackgrounds() override { calls.push_back("reloadBackgrounds"); }
    void setStatus(const QString& text) override { status = text; }

private:
    platform::Defaults& store_;
};

}  // namespace pipeline::testing
