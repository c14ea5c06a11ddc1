#pragma once
// The room's company on the Pipeline's side: the props the user can place (listed from the built-in
// art, the prop packs and the user's own "Props" folder, with titles and list pictures), placing,
// removing, reordering, clearing and deleting them, making new ones from a picture or a green-screen
// video, and loading the placed props' art for the engine; the visitors (listed from the built-in art
// and the visitor packs), loading the chosen one's clip and handing the engine its walk-through.
//
// The placed props, the chosen visitor and its fit are the filter state's fields (stored, undone and
// put into scenes there); this object follows the props through the filter state's `fitWritten` and
// the visitor through its hooks.
//
// Main thread, except the loads and the import, which run on the object's own queues and report
// back to the main thread. Published fields: a getter and a `…Changed` signal each.

#include "facetta/extras/ClipPlayer.h"
#include "pipeline/PlacedProp.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace facetta {
class Intruder;
class PropArt;
class VisitorClip;
struct Prop;
}  // namespace facetta
namespace platform {
class Defaults;
class DispatchQueue;
}  // namespace platform

namespace pipeline {

class FilterState;

class RoomExtras : public QObject {
    Q_OBJECT
public:
    struct Host {
        platform::Defaults* defaults = nullptr;  // required
        FilterState* filters = nullptr;          // required
        std::filesystem::path resources;         // the built-in props and visitors
        std::filesystem::path packs;             // the pack store's folder: "props" and "visitors" below it
        std::function<std::filesystem::path()> ownPropsFolder;  // made props go here
        std::function<void(const QString&)> setStatus;
        // Hand the engine its props and its visitor (main thread; the hooks send them to the frame queue).
        std::function<void(std::vector<std::shared_ptr<facetta::Prop>>)> handProps;
        std::function<void(std::shared_ptr<facetta::Intruder>)> handIntruder;
        // A visitor load that a scene change waits for.
        std::function<void()> raiseLoadsPending, lowerLoadsPending;
        // Plays stacked-alpha clip videos; empty: every clip plays from its sprite sheet.
        facetta::ClipPlayerMaker makeClipPlayer;
    };

    explicit RoomExtras(Host host, QObject* parent = nullptr);
    ~RoomExtras() override;

    // Default sizes of props placed or put back in place; 0.8 for the others.
    static double defaultPropSize(const std::string& name);

    // ------------------------------------------------------------------ props
    const std::vector<std::string>& propNames() const { return propNames_; }
    const std::map<std::string, std::string>& propTitles() const { return propTitles_; }
    std::string propTitle(const std::string& name) const;
    std::vector<std::string> propTitlesFor(const std::vector<std::string>& names) const;
    // The placed props' titles, in the placed order (the picked piece's name).
    const std::vector<std::string>& placedPropTitles() const { return placedPropTitles_; }
    bool importingProp() const { return importingProp_; }
    bool propsArtLoading() const { return propsArtLoading_; }
    const std::filesystem::path* propFolder(const std::string& name) const;

    void reloadProps();
    std::optional<QImage> propThumbnail(const std::string& name);
    bool isPropDeletable(const std::string& name) const;
    // One more copy of a prop in the room, at the first free of nine places, selected.
    void placeProp(const std::string& name);
    void removePlacedProp(int index);
    void clearAllProps();
    // The usual list move: the entries at `from`, in their order, go before `to`.
    void movePlacedProps(const std::vector<int>& from, int to);
    void deleteProp(const std::string& name);
    // Cuts a prop out of a picture or green-screen video into the own props folder and places it.
    void makeProp(const std::filesystem::path& file);
    // After every change of the placed props (it follows the filter state's `fitWritten`): their
    // titles, and the art they still need.
    void saveProps();
    void loadPropArt();

    // ------------------------------------------------------------------ visitors
    const std::vector<std::string>& visitorNames() const { return visitorNames_; }
    const std::map<std::string, std::string>& visitorTitles() const { return visitorTitles_; }
    const std::map<std::string, QImage>& visitorThumbs() const { return visitorThumbs_; }
    void reloadVisitors();
    // The chosen visitor's clip is loaded and then sent in at once (after every choice of the visitor).
    void applyVisitor();
    // The visitor's walk-through to the engine; `restart` starts its schedule again.
    void applyVisitorFit(bool restart);

    // Waits until every load and import started so far has reported (tests).
    void waitForLoads();

signals:
    void propNamesChanged();
    void propTitlesChanged();
    void importingPropChanged();
    void propsArtLoadingChanged();
    void visitorNamesChanged();

private:
    std::filesystem::path propPackFolder() const { return host_.packs / "props"; }
    std::filesystem::path visitorPackFolder() const { return host_.packs / "visitors"; }
    void reportCutoutProgress(const std::string& name, double fraction);
    // The loaded art (and the sentences of what failed) of the placed list `snapshot`; hands the props
    // to the engine when the list is still the placed one.
    void propArtArrived(const std::map<std::string, std::shared_ptr<facetta::PropArt>>& made,
                        const std::map<std::string, std::string>& problems, const std::vector<PlacedProp>& snapshot);
    void setFlag(bool& field, bool value, void (RoomExtras::*signal)());

    Host host_;
    std::vector<std::string> propNames_;
    std::map<std::string, std::string> propTitles_;
    std::map<std::string, std::filesystem::path> propDirs_;
    std::map<std::string, QImage> propThumbCache_;
    std::vector<std::string> placedPropTitles_;
    bool importingProp_ = false;
    bool propsArtLoading_ = false;
    std::map<std::string, std::shared_ptr<facetta::PropArt>> propArt_;
    std::map<std::string, std::string> artProblems_;  // names whose art failed, with why
    std::atomic<int> lastCutoutStep_{-1};

    std::vector<std::string> visitorNames_;
    std::map<std::string, std::string> visitorTitles_;
    std::map<std::string, QImage> visitorThumbs_;
    std::map<std::string, std::filesystem::path> visitorDirs_;
    std::shared_ptr<facetta::VisitorClip> visitorClip_;

    std::unique_ptr<platform::DispatchQueue> loads_, imports_;
    std::shared_ptr<bool> alive_;
};

// "big_dog" → "Big Dog": every "_" a blank, each word capitalised.
std::string titleFromName(const std::string& name);

}  // namespace pipeline
