/*
 * Lists torsos from two folders and loads the chosen one's pack off the main thread. A changed
 * choice reaches load, which notes the name and queues the file work; the result is posted back to
 * the main thread, where loaded hands it on if that name is still the chosen one. load raises the
 * host's load mark and loaded lowers it, whether or not the pack is used.
 */
#include "pipeline/Torsos.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FilterState.h"
#include "facetta/torso/TorsoPack.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <set>

namespace pipeline {

Torsos::Torsos(Host host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , queue_(std::make_unique<platform::DispatchQueue>("torsos", platform::QoS::userInitiated))
{
    if (host_.filters)
        connect(host_.filters, &FilterState::choiceChanged, this, [this](ChoiceKind kind, const std::string& before) {
            if (kind == ChoiceKind::torso && before != host_.filters->chosen(kind))
                load(host_.filters->chosen(kind));
        });
}

Torsos::~Torsos()
{
    queue_.reset();
}

void Torsos::reload()
{
    std::set<std::string> found;
    // The pack folder comes second, so its entry in dirs_ replaces the built-in one of the same
    // name.
    for (const auto& folder : {host_.resources, host_.packFolder}) {
        if (folder.empty())
            continue;
        for (const std::string& name : facetta::TorsoPack::names(folder)) {
            dirs_[name] = folder;
            found.insert(name);
        }
    }
    for (const std::string& name : found)
        if (!thumbs_.count(name)) {
            QImage thumb(QString::fromStdString((dirs_[name] / ("torso_" + name + "_thumb.jpg")).string()));
            if (!thumb.isNull())
                thumbs_[name] = thumb;
        }
    std::vector<std::string> names(found.begin(), found.end());
    if (names != names_) {
        names_ = std::move(names);
        emit namesChanged();
    }
}

std::filesystem::path Torsos::folderOf(const std::string& name) const
{
    auto it = dirs_.find(name);
    return it != dirs_.end() ? it->second : host_.resources;
}

void Torsos::load(const std::string& name)
{
    chosen_ = name;
    if (host_.raiseLoads)
        host_.raiseLoads();
    QPointer<Torsos> self(this);
    const std::filesystem::path folder = folderOf(name);
    // The job works on copies and touches no members; `self` is tested only back on the main
    // thread.
    queue_->async([self, name, folder] {
        std::shared_ptr<facetta::TorsoPack> pack;
        if (name != "none") {
            try {
                pack = std::make_shared<facetta::TorsoPack>(name, folder);
            } catch (const std::exception& e) {
                // `pack` stays null after a failure, so the engine is given no torso, just as for
                // "none", and the load still reports.
                platform::log(platform::Category::frames, platform::Level::info,
                              "torso " + name + " not loaded: " + e.what());
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, name, pack] {
                if (self)
                    self->loaded(name, pack);
            },
            Qt::QueuedConnection);
    });
}

void Torsos::loaded(const std::string& name, std::shared_ptr<facetta::TorsoPack> pack)
{
    // A torso chosen meanwhile wins: the engine keeps showing the chosen one.
    if (name == chosen_) {
        if (host_.handToEngine)
            host_.handToEngine(pack);
        setHasSignature(pack && pack->signature);
    }
    // Runs for a dropped pack too: with "a" and then "b" chosen quickly, the report of "a" finds
    // chosen_ at "b" and hands nothing on, yet has its own raise to undo.
    if (host_.lowerLoads)
        host_.lowerLoads();
}

void Torsos::setHasSignature(bool on)
{
    if (hasSignature_ == on)
        return;
    hasSignature_ = on;
    emit hasSignatureChanged();
}

void Torsos::flex()
{
    if (host_.onEngine)
        host_.onEngine([](facetta::FilterEngine& e) { e.flex(); });
}

void Torsos::waitForLoads()
{
    // The empty job waits behind the loads queued before it. By then their reports are posted, and
    // sendPostedEvents delivers them without a running event loop.
    queue_->sync([] {});
    QCoreApplication::sendPostedEvents();
}

}  // namespace pipeline
