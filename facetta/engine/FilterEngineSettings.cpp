// Settings that react when they change: the effect, face paint, head models, props, torso,
// presenter and pointing. Frame queue (the Pipeline's start-up writes the first values on the main
// thread before any picture exists).
#include "facetta/engine/FilterEngine.h"

#include "facetta/engine/FilterEngineImpl.h"

#include <system_error>
#include <thread>

#include "platform/DispatchQueue.h"

namespace facetta {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ effect

void FilterEngine::setEffect(Effect effect)
{
    const Effect previous = effect_;
    effect_ = effect;
    if (effect == Effect::none && previous != Effect::none && modelFile_ && headModelGen_ != modelGen_) {
        // Keep the old effect drawn until the head model is in place; the hand-back applies none.
        effectAfterModel_ = Effect::none;
        effect_ = previous;
        return;
    }
    effectAfterModel_.reset();
    if (effect != previous)
        impl_->resetPlacements();
}

void FilterEngine::applyHeldEffect()
{
    if (!effectAfterModel_)
        return;
    const Effect held = *effectAfterModel_;
    effectAfterModel_.reset();
    setEffect(held);
}

bool FilterEngine::canWear() const
{
    if (effect_ == Effect::none || acceptsWear(effect_))
        return true;
    if (effect_ == Effect::animal && animalFace && stages_.animalTakesWear)
        return stages_.animalTakesWear(*animalFace);
    return false;
}

bool FilterEngine::headArtWithoutEffect() const
{
    return effect_ == Effect::none && (!worn.empty() || wig != Wig::none || debugMesh || headModel_);
}

bool FilterEngine::wantsArtFlip() const
{
    static const bool noArtFlip = [] { return std::getenv("QV_NO_ART_FLIP") != nullptr; }();
    if (!mirrorBackgroundForPreview || noArtFlip || effect_ != Effect::animal || !animalFace || !stages_.animalName)
        return false;
    return stages_.animalName(*animalFace) == "beastturvel";
}

bool FilterEngine::needsEyeState() const
{
    switch (effect_) {
    case Effect::none:
        return false;
    case Effect::googly:
    case Effect::lostKitten:
    case Effect::animal:
        return true;
    case Effect::custom:
        return photoEyes;
    case Effect::turvel:
    case Effect::orange:
    case Effect::banana:
    case Effect::broccoli:
        return shapeFace == ShapeFace::googly;
    }
    return false;
}

// ------------------------------------------------------------------ face paint

void FilterEngine::setPaint(std::optional<std::string> name)
{
    if (name == paint_)
        return;
    paint_ = std::move(name);
    facePaint_.reset();
    if (paint_ && isPlainNamePart(*paint_) && stages_.loadFacePaint) {
        const fs::path file = resources_ / ("paint_" + *paint_ + ".png");
        std::error_code ec;
        if (fs::is_regular_file(file, ec))
            facePaint_ = stages_.loadFacePaint(file);
    }
    impl_->forgetPaintMeasures();
}

// ------------------------------------------------------------------ head models

void FilterEngine::setModel(std::optional<std::string> name)
{
    if (name == model_)
        return;
    model_ = std::move(name);
    std::optional<fs::path> file;
    if (model_ && isPlainNamePart(*model_))
        file = resources_ / ("model_" + *model_ + ".glb");
    setModelFile(std::move(file));
}

void FilterEngine::setModelFile(std::optional<fs::path> file)
{
    impl_->forgetHeadSkin();
    if (file == modelFile_)
        return;
    modelFile_ = std::move(file);
    loadHeadModel();
}

void FilterEngine::reloadModel()
{
    impl_->forgetHeadSkin();
    loadHeadModel();
}

namespace {

fs::path preparedPath(const fs::path& glb, std::optional<int> budget)
{
    fs::path p = glb;
    if (!budget || *budget == 80000)
        p.replace_extension(".head");
    else
        p.replace_extension("." + std::to_string(*budget / 1000) + "k.head");
    return p;
}

fs::path standardFolder(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

void FilterEngine::loadHeadModel()
{
    const int gen = ++modelGen_;
    if (!modelFile_) {
        headModel_.reset();
        headModelGen_ = gen;
        applyHeldEffect();
        if (onModel)
            onModel(std::nullopt);
        return;
    }
    HeadModelLoad request;
    request.file = *modelFile_;
    request.inKeepFolder =
        modelKeepDir && standardFolder(modelFile_->parent_path()) == standardFolder(*modelKeepDir);
    request.prepared = preparedPath(*modelFile_, modelSlimTo);
    request.thumbnail = fs::path(*modelFile_).replace_extension(".png");
    request.resources = resources_;
    request.slimTo = modelSlimTo;
    request.progress = onModelProgress;

    // Reads the file; touches nothing of the engine.
    auto work = [load = stages_.loadHeadModel, request]() -> std::shared_ptr<HeadModel> {
        std::shared_ptr<HeadModel> model;
        if (load)
            model = load(request);
        if (request.progress)
            request.progress(model ? "Done" : "Could not read it", 1.0);
        return model;
    };
    auto handBack = [this, gen](std::shared_ptr<HeadModel> model) {
        if (gen != modelGen_)
            return;  // a newer load replaced this one
        headModel_ = std::move(model);
        headModelGen_ = gen;
        wornFit_ = modelFit_;
        if (headModel_ && stages_.applyModelFit)
            stages_.applyModelFit(*headModel_, modelFit_);
        applyHeldEffect();
        if (onModel) {
            if (headModel_ && stages_.modelCounts)
                onModel(stages_.modelCounts(*headModel_));
            else
                onModel(headModel_ ? std::optional<HeadModelCounts>(HeadModelCounts{}) : std::nullopt);
        }
    };

    if (!modelQueue) {
        handBack(work());
        return;
    }
    std::weak_ptr<int> alive = impl_->alive;
    platform::DispatchQueue* queue = modelQueue;
    std::thread([work, handBack, alive, queue] {
        auto model = work();
        queue->async([handBack, alive, model] {
            if (alive.lock())
                handBack(model);
        });
    }).detach();
}

void FilterEngine::setModelFit(const ModelFit& fit)
{
    if (fit == modelFit_)
        return;
    modelFit_ = fit;
    if (headModelGen_ != modelGen_)
        return;  // the hand-back applies the fit current then
    if (headModel_ && stages_.applyModelFit)
        stages_.applyModelFit(*headModel_, fit);
    wornFit_ = fit;
}

std::optional<ModelFit> FilterEngine::suggestedFit() const
{
    if (!headModel_ || !stages_.suggestedFit)
        return std::nullopt;
    return stages_.suggestedFit(*headModel_);
}

std::pair<std::optional<std::string>, bool> FilterEngine::modelRig() const
{
    if (!headModel_ || !stages_.modelRig)
        return {std::nullopt, false};
    return stages_.modelRig(*headModel_);
}

// ------------------------------------------------------------------ props and torso

void FilterEngine::setProps(std::vector<std::shared_ptr<Prop>> props)
{
    props_ = std::move(props);
    if (props_.empty())
        propsWaiting = 0;
    if (stages_.propsChanged)
        stages_.propsChanged(*this);
}

void FilterEngine::setTorso(std::shared_ptr<TorsoPack> pack)
{
    if (pack != torso_)
        torsoPlayer = stages_.makeTorsoPlayer ? stages_.makeTorsoPlayer() : nullptr;
    torso_ = std::move(pack);
}

// ------------------------------------------------------------------ presenter and pointing

void FilterEngine::setPresenterArms(bool on)
{
    presenterArms_ = on;
    if (!on && stages_.resetArmStates)
        stages_.resetArmStates(*this);
}

void FilterEngine::setPresenter(bool on)
{
    presenter_ = on;
    if (!on) {
        pointAt_.reset();
        if (stages_.resetArmStates)
            stages_.resetArmStates(*this);
    }
}

void FilterEngine::setPointAt(std::optional<QPointF> point)
{
    pointAt_ = point;
    if (point) {
        pointHeld = true;
        pointFresh = true;
        pointReleased.reset();
    }
}

bool FilterEngine::isPointing() const
{
    if (!pointAt_)
        return false;
    if (pointHeld || !pointReleased)
        return true;
    return clock() - *pointReleased <= 1.4;
}

}  // namespace facetta
