#pragma once
// A scripted filter state for the scene tests: fields a test sets, lists it fills, a real settings
// store, and a log of every call a scene makes, in order.

#include "pipeline/SceneHost.h"
#include "platform/Defaults.h"

#include <QString>

#include <map>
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
    bool bodylessNow = false, ghostNow = false, masculineNow = false;
    double headSizeNow = 1, everyNow = 15, strengthNow = 1;
    facetta::Look lookNow = facetta::Look::none;
    std::vector<PlacedProp> propsNow;
    std::array<double, 4> subject{1, 0, 0, 0};
    QImage preview;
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
    bool bodyless() const override { return bodylessNow; }
    double headSize() const override { return headSizeNow; }
    std::string visitor() const override { return visitorNow; }
    bool visitorGhost() const override { return ghostNow; }
    double visitorEvery() const override { return everyNow; }
    facetta::Look look() const override { return lookNow; }
    double lookStrength() const override { return strengthNow; }
    bool lookMasculine() const override { return masculineNow; }
    std::vector<PlacedProp> props() const override { return propsNow; }
    std::array<double, 4> subjectFit() const override { return subject; }
    QImage previewPicture() const override { return preview; }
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
    void setBodyless(bool on) override
    {
        bodylessNow = on;
        calls.push_back(on ? "bodyless on" : "bodyless off");
    }
    void setHeadSize(double s) override
    {
        headSizeNow = s;
        calls.push_back("headSize");
    }
    void setLook(facetta::Look l) override
    {
        lookNow = l;
        calls.push_back("look " + std::string(facetta::textValue(l)));
    }
    void setLookStrength(double s) override
    {
        strengthNow = s;
        calls.push_back("lookStrength");
    }
    void setLookMasculine(bool on) override
    {
        masculineNow = on;
        calls.push_back(on ? "masculine on" : "masculine off");
    }
    void setVisitor(const std::string& n) override
    {
        visitorNow = n;
        calls.push_back("visitor " + n);
    }
    void setVisitorGhost(bool on) override
    {
        ghostNow = on;
        calls.push_back("visitorGhost");
    }
    void setVisitorEvery(double s) override
    {
        everyNow = s;
        calls.push_back("visitorEvery");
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
