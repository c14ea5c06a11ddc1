#pragma once
// The animated torsos on the Pipeline: their list gathered from the built-in art and the torso pack
// folder (a name found in the pack folder wins), with list pictures; the load of the chosen torso's
// pack on a background queue and its hand-over to the engine; whether the loaded pack has a
// signature move, and the request to play it ("Flex").
//
// The choice itself, the stored "torso" and the per-torso fits are the filter state's
// (pipeline/FilterState.h): the torsos subscribe to its `choiceChanged` and load a changed choice.
//
// Main thread, except the load, which runs on the collaborator's own queue and reports back to the
// main thread. Published fields: a getter and a `…Changed` signal each.

#include <QImage>
#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace facetta {
class FilterEngine;
class TorsoPack;
}  // namespace facetta
namespace platform {
class DispatchQueue;
}

namespace pipeline {

class FilterState;

class Torsos : public QObject {
    Q_OBJECT
public:
    struct Host {
        FilterState* filters = nullptr;    // whose torso choice is loaded; none: only `load`
        std::filesystem::path resources;   // the built-in art
        std::filesystem::path packFolder;  // application data + "Packs/torsos"
        // Gives the engine the loaded pack, none for no torso (main thread; the hook sends it on).
        std::function<void(std::shared_ptr<facetta::TorsoPack>)> handToEngine;
        // A load the frame path waits for (scene fades): raised when it starts, lowered after its
        // hand-over.
        std::function<void()> raiseLoads, lowerLoads;
        // Runs `work` with the engine on the frame queue.
        std::function<void(std::function<void(facetta::FilterEngine&)>)> onEngine;
    };

    explicit Torsos(Host host, QObject* parent = nullptr);
    ~Torsos() override;

    // Lists again; the chosen torso stays as it is even when its files are gone.
    void reload();
    const std::vector<std::string>& names() const { return names_; }
    const std::map<std::string, QImage>& thumbs() const { return thumbs_; }
    // The folder a listed torso is read from; the built-in art for a name not listed.
    std::filesystem::path folderOf(const std::string& name) const;

    // Loads `name` ("none": no torso) and hands it to the engine.
    void load(const std::string& name);
    // The loaded torso has a signature move (the Presenter tab's "Flex").
    bool hasSignature() const { return hasSignature_; }
    // Plays the signature move.
    void flex();

    // Waits until every load started so far has finished and reported (tests).
    void waitForLoads();

signals:
    void namesChanged();
    void hasSignatureChanged();

private:
    void loaded(const std::string& name, std::shared_ptr<facetta::TorsoPack> pack);
    void setHasSignature(bool on);

    Host host_;
    std::unique_ptr<platform::DispatchQueue> queue_;
    std::vector<std::string> names_;
    std::map<std::string, QImage> thumbs_;
    std::map<std::string, std::filesystem::path> dirs_;
    std::string chosen_ = "none";
    bool hasSignature_ = false;
};

}  // namespace pipeline
