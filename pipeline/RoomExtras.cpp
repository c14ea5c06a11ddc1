/*
 * Lists the props and visitors found in several folders, and keeps the art for the placed props
 * and the chosen visitor loaded and handed to the engine through the host's callbacks. FilterState
 * owns what is placed and chosen; its notices lead here to a load, and the load's report leads to
 * the hand-over. Slow work runs on two queues, one for art and clips and one for imports, and
 * comes back through the main queue, where the members are changed. The folder maps decide what
 * may be loaded, so the reload methods must have run before a prop or visitor can appear. Reports
 * check the shared `alive_` flag before they touch the object.
 */
#include "pipeline/RoomExtras.h"

#include "facetta/extras/Intruder.h"
#include "facetta/extras/PropArt.h"
#include "facetta/extras/VisitorClip.h"
#include "pipeline/FilterState.h"
#include "pipeline/PropImport.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/JsonReader.h"
#include "platform/SettingKeys.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <system_error>

namespace pipeline {

namespace fs = std::filesystem;
using facetta::Thing;

namespace {

bool isPropSelection(const std::optional<Thing>& t)
{
    return t && t->which() == Thing::Case::prop;
}

// A selected prop is let go (the plain "select none" keeps pieces picked on the preview).
void dropPropSelection(FilterState& f)
{
    if (const auto t = f.selectedThing(); isPropSelection(t))
        f.toggleSelection(*t);
}

// A missing, unreadable or undecodable picture gives a null image and no exception; callers test
// it with isNull().
QImage readThumb(const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return {};
    return QImage(QString::fromStdString(file.string()));
}

}  // namespace

// Underscores become spaces and each word gets a capital: "elf_kettlebell" gives "Elf Kettlebell".
std::string titleFromName(const std::string& name)
{
    std::string out = name;
    bool start = true;
    for (char& c : out) {
        if (c == '_')
            c = ' ';
        if (c == ' ') {
            start = true;
            continue;
        }
        // toupper is undefined for negative values, and a plain char may be negative, hence the
        // cast.
        if (start)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        start = false;
    }
    return out;
}

RoomExtras::RoomExtras(Host host, QObject* parent)
    : QObject(parent)
    , host_(std::move(host))
    , loads_(std::make_unique<platform::DispatchQueue>("room extras", platform::QoS::userInitiated))
    , imports_(std::make_unique<platform::DispatchQueue>("prop import", platform::QoS::userInitiated))
    , alive_(std::make_shared<bool>(true))
{
    // Every change of the placed props, one at a time, also while a gesture holds its notices.
    connect(host_.filters, &FilterState::fitWritten, this, [this](PieceRef piece) {
        // The notice covers every kind of piece; without this test a moved visitor would also send
        // the props again.
        if (piece.kind == PieceKind::prop)
            saveProps();
    });
    connect(host_.filters, &FilterState::choiceChanged, this, [this](ChoiceKind kind) {
        if (kind == ChoiceKind::visitor)
            applyVisitor();
    });
}

RoomExtras::~RoomExtras()
{
    *alive_ = false;
    // The flag has already fallen, so a report still waiting in the main queue returns without
    // touching this object; its own copy of the pointer keeps the flag itself alive. The flag is a
    // plain bool read on the main thread, so destruction belongs there too.
    imports_.reset();
    loads_.reset();
}

// Sends the signal even when the value is unchanged. Callers therefore test the field first where
// a repeated notice would be wrong.
void RoomExtras::setFlag(bool& field, bool value, void (RoomExtras::*signal)())
{
    field = value;
    emit(this->*signal)();
}

double RoomExtras::defaultPropSize(const std::string& name)
{
    static const std::map<std::string, double> sizes = {{"elf_kettlebell", 0.8},
                                                        {"elf_boxer", 0.75},
                                                        {"elf_squats", 0.7}};
    auto it = sizes.find(name);
    return it == sizes.end() ? 0.8 : it->second;
}

// ---------------------------------------------------------------------- prop lists

std::string RoomExtras::propTitle(const std::string& name) const
{
    auto it = propTitles_.find(name);
    return it == propTitles_.end() ? name : it->second;
}

std::vector<std::string> RoomExtras::propTitlesFor(const std::vector<std::string>& names) const
{
    std::vector<std::string> out;
    for (const auto& n : names)
        out.push_back(propTitle(n));
    return out;
}

// Points into `propDirs_`, or is null for an unknown name. The pointer holds only until
// reloadProps replaces that map.
const fs::path* RoomExtras::propFolder(const std::string& name) const
{
    auto it = propDirs_.find(name);
    return it == propDirs_.end() ? nullptr : &it->second;
}

void RoomExtras::reloadProps()
{
    // The new map is built aside and then moved in. A name found in two folders keeps one entry,
    // so its title, thumbnail and art all come from the winning folder.
    std::map<std::string, fs::path> dirs;
    // Later folders win: own props before pack props before built-in ones.
    for (const fs::path& folder : {host_.resources, propPackFolder(), host_.ownPropsFolder()})
        for (const auto& name : facetta::PropArt::names(folder))
            dirs[name] = folder;
    propDirs_ = std::move(dirs);
    propTitles_.clear();
    for (const auto& [name, folder] : propDirs_)
        propTitles_[name] = facetta::PropArt::peekTitle(name, folder);
    emit propTitlesChanged();
    std::vector<std::string> names;
    for (const auto& [name, folder] : propDirs_)
        names.push_back(name);
    // The map yields names in sorted order, so this comparison sees only real additions and
    // removals, not a different order of files on disk.
    if (names != propNames_) {
        propNames_ = std::move(names);
        emit propNamesChanged();
    }
    // Placed props whose files are gone leave the room (no undo mark).
    auto& f = *host_.filters;
    auto placed = f.props();
    const auto gone = [this](const PlacedProp& p) { return !propDirs_.count(p.name); };
    if (std::any_of(placed.begin(), placed.end(), gone)) {
        // A selection is an index into the placed list. It goes before the list shrinks, or it
        // would point at another prop or past the end.
        dropPropSelection(f);
        placed.erase(std::remove_if(placed.begin(), placed.end(), gone), placed.end());
        f.setProps(std::move(placed));
    }
}

std::optional<QImage> RoomExtras::propThumbnail(const std::string& name)
{
    // Only pictures that were found are cached; a missing thumbnail is looked for again at the
    // next call.
    if (auto it = propThumbCache_.find(name); it != propThumbCache_.end())
        return it->second;
    const fs::path* folder = propFolder(name);
    if (!folder)
        return std::nullopt;
    QImage picture = readThumb(*folder / ("prop_" + name + "_thumb.jpg"));
    if (picture.isNull())
        return std::nullopt;
    propThumbCache_[name] = picture;
    return picture;
}

// The folder that won in reloadProps decides. An own or pack prop that hides a built-in one of the
// same name can be deleted, and the built-in one is listed again after the reload.
bool RoomExtras::isPropDeletable(const std::string& name) const
{
    const fs::path* folder = propFolder(name);
    return folder && *folder != host_.resources;
}

// ---------------------------------------------------------------------- placing

void RoomExtras::placeProp(const std::string& name)
{
    auto& f = *host_.filters;
    const double size = defaultPropSize(name);
    const fs::path* folder = propFolder(name);
    const double walk = folder ? facetta::PropArt::peekWalk(name, *folder) : 0;
    auto placed = f.props();
    // Start position 0 is the fallback: when all nine candidates are taken, the new prop lands
    // there on top of another.
    auto [x, y] = f.propStart(name, 0, size, walk);
    for (int i = 0; i < 9; ++i) {
        const auto [xi, yi] = f.propStart(name, i, size, walk);
        const bool taken = std::any_of(placed.begin(), placed.end(), [&](const PlacedProp& p) {
            // A place is taken only when both distances are small. With a prop at (0.50, 0.80), a
            // start at (0.55, 0.90) is taken, while (0.57, 0.90) is free because 0.07 is not below
            // 0.06.
            return std::abs(p.fit.x - xi) < 0.06 && std::abs(p.fit.y - yi) < 0.15;
        });
        if (!taken) {
            x = xi, y = yi;
            break;
        }
    }
    // The undo mark comes before setProps, so that undo returns to the room without the new prop.
    f.markUndo();
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // Drawn once and stored with the placed prop, so every later hand-over to the engine passes on
    // the same phase instead of a new one.
    const double phase = std::uniform_real_distribution<double>(0, 60)(random);
    placed.push_back({name, {size, x, y, 0}, walk, phase});
    // Taken before the move below, which leaves `placed` without its contents. The selection
    // follows setProps because the index exists only from then on.
    const int index = int(placed.size()) - 1;
    f.setProps(std::move(placed));
    f.select(Thing::prop(index));
}

void RoomExtras::removePlacedProp(int index)
{
    host_.filters->removePlacedProp(index);
}

void RoomExtras::clearAllProps()
{
    auto& f = *host_.filters;
    // An empty room returns early, so no undo step is made that would change nothing.
    if (f.props().empty())
        return;
    f.markUndo();
    dropPropSelection(f);
    f.setProps({});
}

void RoomExtras::movePlacedProps(const std::vector<int>& from, int to)
{
    // `to` is a gap in the old list: the moved props land before the prop that had that index, and
    // n means the end. With A B C D, from {0} and to 3, `before` is 1 2, `moved` is 0 and `after`
    // is 3, which gives B C A D.
    auto& f = *host_.filters;
    const int n = int(f.props().size());
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // The set drops duplicates, and indexes outside the list are ignored. The moved props keep
    // their relative order whatever the order in `from`.
    std::set<int> moving;
    for (int i : from)
        if (i >= 0 && i < n)
            moving.insert(i);
    to = std::clamp(to, 0, n);
    std::vector<int> before, after, moved;
    for (int i = 0; i < n; ++i) {
        if (moving.count(i))
            moved.push_back(i);
        else
            (i < to ? before : after).push_back(i);
    }
    std::vector<int> next = before;
    next.insert(next.end(), moved.begin(), moved.end());
    next.insert(next.end(), after.begin(), after.end());
    // A drop back into the same place leaves neither an undo mark nor a new load.
    if (next == order)
        return;
    f.markUndo();
    std::vector<PlacedProp> props;
    for (int i : next)
        props.push_back(f.props()[std::size_t(i)]);
    const auto selected = f.selectedThing();
    f.setProps(std::move(props));
    if (isPropSelection(selected)) {
        const int k = selected->propIndex();
        // `next` holds the old index at each new position, so the place where the old index is
        // found is the new one. In the example above, a selected A goes from 0 to 2.
        const auto at = std::find(next.begin(), next.end(), k);
        if (at != next.end())
            f.select(Thing::prop(int(at - next.begin())));
    }
}

void RoomExtras::deleteProp(const std::string& name)
{
    if (!isPropDeletable(name))
        return;
    auto& f = *host_.filters;
    // Read now because the reload below forgets the title, and the closing message still needs it.
    const std::string title = propTitle(name);
    auto placed = f.props();
    const auto named = [&](const PlacedProp& p) { return p.name == name; };
    if (std::any_of(placed.begin(), placed.end(), named)) {
        f.markUndo();
        dropPropSelection(f);
        placed.erase(std::remove_if(placed.begin(), placed.end(), named), placed.end());
        f.setProps(std::move(placed));
    }
    const fs::path folder = *propFolder(name);
    propThumbCache_.erase(name);
    std::error_code ec;
    std::vector<fs::path> doomed;
    // Paths are collected first and removed afterwards, so the folder does not change under the
    // iterator. An error while listing ends the loop without an exception, and what was found
    // until then is still removed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The dot after the name protects longer names: deleting "cat" matches "prop_cat.json" but
        // not "prop_cat_big.json". The thumbnail has no dot there, so it is compared whole.
        if (file.rfind("prop_" + name + ".", 0) == 0 || file == "prop_" + name + "_thumb.jpg")
            doomed.push_back(it->path());
    }
    for (const auto& p : doomed)
        fs::remove(p, ec);  // a file that stays is left without a message
    // The art cache is keyed by name alone; a leftover entry would be used for a later prop of the
    // same name.
    propArt_.erase(name);
    reloadProps();
    host_.setStatus(QString::fromStdString("Deleted " + title + " from this computer."));
}

// ---------------------------------------------------------------------- making a prop

void RoomExtras::makeProp(const fs::path& file)
{
    // One import at a time: a call during a running import is dropped, not queued.
    if (importingProp_)
        return;
    setFlag(importingProp_, true, &RoomExtras::importingPropChanged);
    const fs::path folder = host_.ownPropsFolder();
    const std::string name = file.filename().string();
    host_.setStatus(QString::fromStdString("Cutting out " + name + "\u2026"));
    // No real step is -1, so the report for 0 % gets through as well. It is set before the work is
    // queued, so it cannot overwrite a step of this import.
    lastCutoutStep_ = -1;
    imports_->async([this, alive = alive_, file, folder, name] {
        std::optional<PropImport::Result> made;
        std::string problem;
        try {
            made = PropImport::make(file, folder, [this, name](double f) { reportCutoutProgress(name, f); });
        } catch (const std::exception& e) {
            problem = e.what();
        }
        platform::postToMain([this, alive, made, problem, name] {
            if (!*alive)
                return;
            // Cleared before the outcome is looked at, so a failed import also lets the next one
            // start.
            setFlag(importingProp_, false, &RoomExtras::importingPropChanged);
            if (!made) {
                host_.setStatus(QString::fromStdString("Couldn't make a prop from " + name + ": " + problem));
                return;
            }
            // The reload must come first: placeProp and propTitle find the new prop only through
            // the maps it fills.
            reloadProps();
            placeProp(made->name);
            std::string text = "Added " + propTitle(made->name) + " to your props and your room.";
            if (made->note)
                text += " " + *made->note;
            host_.setStatus(QString::fromStdString(text));
        });
    });
}

// Import thread: each tenth once, shown on the main thread.
void RoomExtras::reportCutoutProgress(const std::string& name, double fraction)
{
    // NaN would pass through clamp, and its conversion to int is undefined.
    if (!std::isfinite(fraction))
        return;
    // Rounded down to tens: 0.37 gives 37 and then 30, and only a full 1.0 gives 100. The exchange
    // below returns the previous step, so a repeated step posts nothing.
    const int percent = int(std::trunc(std::clamp(fraction, 0.0, 1.0) * 100));
    const int step = percent / 10 * 10;
    if (lastCutoutStep_.exchange(step) == step)
        return;
    platform::postToMain([this, alive = alive_, name, step] {
        // The flag test keeps a late progress line from replacing the text that tells how the
        // import ended.
        if (*alive && importingProp_)
            host_.setStatus(QString::fromStdString("Cutting out " + name + "\u2026 " + std::to_string(step) + " %"));
    });
}

// ---------------------------------------------------------------------- art for the engine

void RoomExtras::saveProps()
{
    // Nothing is stored on disk here: the titles of the placed props are refreshed, repeats
    // included, and their art is brought up to date.
    std::vector<std::string> names;
    for (const auto& p : host_.filters->props())
        names.push_back(p.name);
    placedPropTitles_ = propTitlesFor(names);
    loadPropArt();
}

void RoomExtras::loadPropArt()
{
    // The list as it is now travels with the load, and propArtArrived compares it with the list of
    // that later moment. `missing` is a set, so a prop placed twice is loaded once.
    const auto snapshot = host_.filters->props();
    std::set<std::string> missing;
    for (const auto& p : snapshot)
        if (!propArt_.count(p.name))
            missing.insert(p.name);
    // With every placed prop's art at hand (a drag, a slider) the props go to the engine at once; an
    // empty room (as at start-up) still goes through the queue.
    if (!snapshot.empty() && missing.empty()) {
        propArtArrived({}, {}, snapshot);
        return;
    }
    if (!propsArtLoading_)
        setFlag(propsArtLoading_, true, &RoomExtras::propsArtLoadingChanged);
    // The worker gets its own copy of the folder map, since reloadProps may replace `propDirs_` on
    // the main thread meanwhile.
    loads_->async([this, alive = alive_, dirs = propDirs_, missing, snapshot, maker = host_.makeClipPlayer] {
        std::map<std::string, std::shared_ptr<facetta::PropArt>> made;
        std::map<std::string, std::string> problems;
        for (const auto& name : missing) {
            auto dir = dirs.find(name);
            if (dir == dirs.end())
                continue;
            // Caught for each name, so one broken prop does not keep the others from loading.
            try {
                made[name] = facetta::PropArt::load(name, dir->second, maker);
            } catch (const std::exception& e) {
                problems[name] = e.what();
            }
        }
        platform::postToMain([this, alive, made = std::move(made), problems = std::move(problems), snapshot] {
            if (*alive)
                propArtArrived(made, problems, snapshot);
        });
    });
}

void RoomExtras::propArtArrived(const std::map<std::string, std::shared_ptr<facetta::PropArt>>& made,
                                const std::map<std::string, std::string>& problems,
                                const std::vector<PlacedProp>& snapshot)
{
    for (const auto& [name, art] : made) {
        propArt_[name] = art;
        artProblems_.erase(name);
    }
    // An art that can't be made ends the loading with a sentence instead of leaving it on.
    std::optional<std::string> broken;
    for (const auto& [name, why] : problems) {
        // A failed name stays without art and is tried again at every later load. Remembering the
        // failure keeps the same message from coming back with each drag of a prop.
        const bool isNew = !artProblems_.count(name);
        artProblems_[name] = why;
        if (isNew && !broken)
            broken = name;
    }
    if (propsArtLoading_) {
        const auto& placed = host_.filters->props();
        // Judged by the list as it is now, not the snapshot: loading goes on while a placed prop
        // has a folder but neither art nor a recorded problem. A prop without a folder cannot hold
        // it up.
        const bool still = std::any_of(placed.begin(), placed.end(), [&](const PlacedProp& p) {
            return propDirs_.count(p.name) && !propArt_.count(p.name) && !artProblems_.count(p.name);
        });
        if (!still)
            setFlag(propsArtLoading_, false, &RoomExtras::propsArtLoadingChanged);
    }
    if (broken)
        host_.setStatus(
            QString::fromStdString("Couldn't load the prop " + propTitle(*broken) + ": " + artProblems_[*broken]));
    // Art that arrived for an outdated list is still cached above; only the hand-over is skipped,
    // so the engine does not fall back to old positions.
    if (host_.filters->props() != snapshot)
        return;  // the newer list's own load hands it over
    std::vector<std::shared_ptr<facetta::Prop>> props;
    for (const auto& p : snapshot) {
        auto art = propArt_.find(p.name);
        // A prop without art is left out and the rest go on in their order. An empty snapshot
        // hands over an empty list, which clears the room.
        if (art == propArt_.end())
            continue;
        props.push_back(std::make_shared<facetta::Prop>(facetta::Prop{art->second, p.fit.x, p.fit.y, p.fit.size,
                                                                      p.fit.tilt, p.walk.value_or(0),
                                                                      p.phase.value_or(0)}));
    }
    if (host_.handProps)
        host_.handProps(std::move(props));
}

// ---------------------------------------------------------------------- visitors

void RoomExtras::reloadVisitors()
{
    // The pack folder comes second and so wins over a built-in visitor of the same name. The
    // chosen visitor is not loaded again here; that takes a call of applyVisitor.
    std::map<std::string, fs::path> dirs;
    for (const fs::path& folder : {host_.resources, visitorPackFolder()})
        for (const auto& name : facetta::VisitorClip::names(folder))
            dirs[name] = folder;
    visitorDirs_ = std::move(dirs);
    std::vector<std::string> names;
    for (const auto& [name, folder] : visitorDirs_) {
        names.push_back(name);
        // A thumbnail is read once for each name; one that was missing is tried again at the next
        // reload.
        if (!visitorThumbs_.count(name)) {
            QImage thumb = readThumb(folder / ("visitor_" + name + "_thumb.jpg"));
            if (!thumb.isNull())
                visitorThumbs_[name] = thumb;
        }
        std::string title = titleFromName(name);
        // The title made from the name stands unless the JSON file is an object with a string
        // under "title".
        if (auto meta = platform::readJsonFile(folder / ("visitor_" + name + ".json")); meta && meta->is_object())
            if (auto t = meta->find("title"); t != meta->end() && t->is_string())
                title = t->get<std::string>();
        visitorTitles_[name] = title;
    }
    if (names != visitorNames_) {
        visitorNames_ = std::move(names);
        emit visitorNamesChanged();
    }
}

void RoomExtras::applyVisitor()
{
    const std::string name = host_.filters->visitor();
    // Only a listed visitor is loaded: a name from the store, a scene or the phone is never a path.
    // Nobody, or a name not listed, has nothing to load: the engine's visitor goes at once.
    const auto listed = visitorDirs_.find(name);
    if (name == "none" || listed == visitorDirs_.end()) {
        visitorClip_.reset();
        applyVisitorFit(true);
        return;
    }
    // Raised once for each queued load and lowered once in its report, also when the clip failed
    // or the choice has changed. An early return between the two would leave the host waiting.
    if (host_.raiseLoadsPending)
        host_.raiseLoadsPending();
    loads_->async([this, alive = alive_, name, folder = listed->second, maker = host_.makeClipPlayer] {
        std::shared_ptr<facetta::VisitorClip> clip;
        try {
            clip = facetta::VisitorClip::load(name, folder, "visitor_", true, maker);
        } catch (const std::exception&) {
            clip.reset();  // no visitor, without a message
        }
        platform::postToMain([this, alive, name, clip] {
            if (!*alive)
                return;
            // The choice may have changed during the load. A clip that comes too late is dropped,
            // and the newer choice's own call takes care of the engine.
            if (host_.filters->visitor() == name) {
                visitorClip_ = clip;
                applyVisitorFit(true);
            }
            if (host_.lowerLoadsPending)
                host_.lowerLoadsPending();
        });
    });
}

void RoomExtras::applyVisitorFit(bool restart)
{
    const auto& f = *host_.filters;
    // Stays null when nobody is chosen or no clip is loaded, and handing over null removes the
    // visitor. Otherwise a new object is built on each call, so the one handed over earlier is not
    // altered.
    std::shared_ptr<facetta::Intruder> intruder;
    if (visitorClip_ && f.visitor() != "none") {
        intruder = std::make_shared<facetta::Intruder>();
        intruder->clip = visitorClip_;
        intruder->every = f.number(Param::visitorEvery);
        const Fit fit = f.fit({PieceKind::visitor});
        // The stored tilt is converted here because the intruder takes radians.
        intruder->fit = {fit.size, fit.x, fit.y, toRadians(fit.tilt)};
        intruder->opacity = f.flag(Param::visitorGhost) ? 0.45 : 1;
        intruder->restart = restart;
    }
    if (host_.handIntruder)
        host_.handIntruder(std::move(intruder));
}

void RoomExtras::waitForLoads()
{
    // A load's report may start another load (a made prop places itself): until both queues are idle.
    for (int round = 0; round < 4; ++round) {
        // The empty work items return once everything queued before them is done; the event calls
        // then deliver the reports. After an import, the first round's report places the prop and
        // queues its art, and the second round waits for that load. Four rounds bound the wait.
        imports_->sync([] {});
        loads_->sync([] {});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace pipeline
