/*
 * Lets the remote read and change the pipeline through the RemoteHost interface. Calls go straight
 * to the filters, scenes and animals or to a hook, so the model stays the one source of state;
 * only the effect pictures are kept here. In the other direction, the model's signals are all
 * joined into changed(), which says that something is different but not what, so a listener has to
 * read the values again.
 */
#include "app/remote/PipelineRemoteHost.h"

#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "pipeline/StoredSettings.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"

#include <QMetaMethod>

#include <algorithm>

namespace app::remote {

using facetta::Effect;

PipelineRemoteHost::PipelineRemoteHost(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks,
                                       QObject* parent)
    : ::remote::RemoteHost(parent)
    , p_(pipeline)
    , defaults_(defaults)
    , hooks_(std::move(hooks))
{
    watch(&p_.filters());
    // watch() connects only signals without parameters. These two are connected by name, so they
    // reach changed() whatever arguments they carry.
    QObject::connect(&p_.filters(), &pipeline::FilterState::parameterChanged, this, &::remote::RemoteHost::changed);
    QObject::connect(&p_.filters(), &pipeline::FilterState::choiceChanged, this, &::remote::RemoteHost::changed);
    watch(&p_.scenes());
    watch(&p_.animals());
    watch(&p_);
}

// Every change notice of the model (any published field) reaches the remote's debounce.
void PipelineRemoteHost::watch(QObject* source)
{
    const QMetaObject* meta = source->metaObject();
    const QMetaMethod notify = QMetaMethod::fromSignal(&::remote::RemoteHost::changed);
    // Starting after QObject's own methods leaves out signals such as destroyed(), which would
    // otherwise announce a change while the source is being torn down. Signals inherited from
    // classes in between are still included.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Signal && m.parameterCount() == 0)
            QObject::connect(source, m, this, notify);
    }
}

Effect PipelineRemoteHost::effect() const
{
    return p_.filters().effect();
}
std::optional<std::string> PipelineRemoteHost::selectedFace() const
{
    return p_.filters().selectedFace();
}
std::optional<std::string> PipelineRemoteHost::selectedAnimal() const
{
    return p_.animals().selectedAnimal();
}
std::optional<std::string> PipelineRemoteHost::activeScene() const
{
    return p_.scenes().activeScene();
}
::remote::RemoteFields PipelineRemoteHost::fields() const
{
    const auto& f = p_.filters();
    ::remote::RemoteFields r;
    // The state is read as "off" here but written as "on" through setMainOn(), so the sense flips
    // between the two directions.
    r.mainOff = f.mainOff();
    r.shapeFace = f.shapeFace();
    r.photoEyes = f.photoEyes();
    r.photoMouth = f.photoMouth();
    r.shape = f.fit({pipeline::PieceKind::shape});
    r.photoFace = f.fit({pipeline::PieceKind::photoFace});
    return r;
}
pipeline::ParamValue PipelineRemoteHost::parameter(pipeline::Param p) const
{
    return p_.filters().value(p);
}
std::vector<::remote::RemoteScene> PipelineRemoteHost::scenes() const
{
    // Carries only id and name, in the model's order; the pictures travel separately through
    // sceneThumbs().
    std::vector<::remote::RemoteScene> out;
    for (const auto& s : p_.scenes().scenes())
        out.push_back({s.id, s.name});
    return out;
}
std::map<std::string, QImage> PipelineRemoteHost::sceneThumbs() const
{
    return p_.scenes().sceneThumbs();
}
std::vector<::remote::RemoteFace> PipelineRemoteHost::faces() const
{
    // Calling an empty std::function throws, so each hook is tested before use and a missing one
    // gives an empty result.
    return hooks_.faces ? hooks_.faces() : std::vector<::remote::RemoteFace>{};
}
std::vector<std::string> PipelineRemoteHost::animalNames() const
{
    return p_.animalNames();
}
std::map<std::string, QImage> PipelineRemoteHost::animalThumbs() const
{
    return hooks_.animalThumbs ? hooks_.animalThumbs() : std::map<std::string, QImage>{};
}
std::map<Effect, QImage> PipelineRemoteHost::effectThumbs() const
{
    // The built-in art, read once so each picture keeps its identity (the remote caches by it).
    if (effectThumbs_.empty()) {
        // Two effects share one file, yet each loads its own copy, so their pictures have separate
        // identities. An effect that isn't in this table has no entry in the result.
        const std::pair<Effect, const char*> files[] = {{Effect::turvel, "turvel.png"},
                                                        {Effect::googly, "turvel.png"},
                                                        {Effect::orange, "orange.png"},
                                                        {Effect::banana, "banana.png"},
                                                        {Effect::broccoli, "broccoli.png"},
                                                        {Effect::lostKitten, "kitten_face.png"}};
        for (const auto& [effect, file] : files) {
            // A picture that can't be read is skipped. If at least one loads, the skipped ones
            // aren't tried again; if none does, the map stays empty and the next call reads the
            // files once more.
            QImage picture(QString::fromStdString((p_.resources() / file).string()));
            if (!picture.isNull())
                effectThumbs_[effect] = picture;
        }
    }
    // The map is returned by value, but QImage shares its data, so the copies keep the same cache
    // key from call to call.
    return effectThumbs_;
}
bool PipelineRemoteHost::glamourStyleAvailable() const
{
    // A missing hook counts as not available.
    return hooks_.glamourStyleAvailable && hooks_.glamourStyleAvailable();
}
bool PipelineRemoteHost::previewMirrored() const
{
    return p_.filters().flag(pipeline::Param::mirrorPreview);
}

void PipelineRemoteHost::applyScene(const std::string& id)
{
    p_.scenes().applyScene(id);
}
void PipelineRemoteHost::selectFace(const std::string& id)
{
    p_.filters().selectFace(id, true);
}
void PipelineRemoteHost::selectAnimal(const std::string& id)
{
    // Stores the choice, loads the face and puts the animal effect on once it is loaded.
    p_.animals().selectAnimal(id);
}
void PipelineRemoteHost::setEffect(Effect effect)
{
    // The effect goes in as its text value, through the same call that handles the other kinds of
    // choice.
    p_.filters().choose(pipeline::ChoiceKind::effect, std::string(facetta::textValue(effect)));
}
void PipelineRemoteHost::allFiltersOff()
{
    p_.scenes().allFiltersOff();
}
void PipelineRemoteHost::setFit(pipeline::PieceRef piece, pipeline::Fit fit)
{
    p_.filters().setFit(piece, fit);
}
void PipelineRemoteHost::setShapeFace(facetta::ShapeFace mode)
{
    p_.filters().setShapeFace(mode);
}
void PipelineRemoteHost::setPhotoEyes(bool on)
{
    p_.filters().setPhotoEyes(on);
}
void PipelineRemoteHost::setPhotoMouth(bool on)
{
    p_.filters().setPhotoMouth(on);
}
void PipelineRemoteHost::setParameter(pipeline::Param p, pipeline::ParamValue v)
{
    p_.filters().set(p, std::move(v));
}
void PipelineRemoteHost::setMainOn(bool on)
{
    p_.filters().setMainOn(on);
}
bool PipelineRemoteHost::addFace(const std::filesystem::path& picture)
{
    // False means either that no hook is set or that the hook refused the picture; the caller
    // can't tell which.
    return hooks_.addFace && hooks_.addFace(picture);
}
void PipelineRemoteHost::deleteFace(const std::string& id)
{
    // Without a hook the request is dropped silently.
    if (hooks_.deleteFace)
        hooks_.deleteFace(id);
}

}  // namespace app::remote
