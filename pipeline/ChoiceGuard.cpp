#include "pipeline/ChoiceGuard.h"

#include "pipeline/Parameters.h"
#include "platform/Defaults.h"

#include <algorithm>

namespace pipeline {

const std::vector<ChoiceGuard::Watched>& ChoiceGuard::watched()
{
    // Grouped by what the user knows them as, in this order; under each name the keys of its own,
    // then the table's parameters that name it.
    struct Own {
        std::string_view label;
        std::vector<std::string_view> keys;
    };
    static const std::vector<Own> own{
        {"the face", {"effect", "faceID", "animalID"}},
        {"the look", {}},
        {"the face paint", {"paint"}},
        {"the 3D head", {"model"}},
        {"what you wear", {"wig", "worn"}},
        {"the body", {"torso"}},
        {"the floating head", {}},
        {"the visitor", {"visitor"}},
        {"the background", {"background"}},
        {"the green screen", {}},
        {"the filters switch", {}},
        {"the vertical picture", {"verticalRecording"}},
        {"the camera", {"cameraID"}},
        {"the teleprompter", {"prompterShowing"}},
    };
    static const std::vector<Watched> list = [] {
        std::vector<Watched> out;
        for (const auto& [label, keys] : own) {
            for (auto key : keys)
                out.push_back({key, label});
            for (const auto& row : parameters())
                if (row.guardLabel == label)
                    out.push_back({row.key, label});
        }
        return out;
    }();
    return list;
}

namespace {

bool isWatched(std::string_view key)
{
    const auto& list = ChoiceGuard::watched();
    return std::any_of(list.begin(), list.end(), [key](const auto& w) { return w.key == key; });
}

}  // namespace

ChoiceGuard::ChoiceGuard(platform::Defaults& store)
    : store_(store)
{
    const auto marker = store_.dictionary(markerKey).value_or(nlohmann::json::object());
    const auto flag = [&](const char* name) { return marker.contains(name) && marker[name] == true; };
    std::set<std::string> carried;
    if (marker.contains("changed") && marker["changed"].is_array())
        for (const auto& k : marker["changed"])
            if (k.is_string() && isWatched(k.get<std::string>()))
                carried.insert(k.get<std::string>());

    if (flag("running")) {
        // The last run ended while these were being applied: the newest changes are the suspects,
        // else everything its start restored.
        for (const auto& w : watched()) {
            const std::string key(w.key);
            const bool suspect = carried.empty() ? flag("starting") : carried.count(key) > 0;
            if (suspect && store_.contains(key)) {
                store_.remove(key);
                skipped_.push_back(key);
            }
        }
        carried.clear();
    }
    {
        std::lock_guard hold(lock_);
        changed_ = std::move(carried);  // changes a clean run never showed working stay suspects
        writeMarker();
    }
    store_.sync();
    store_.setWatcher([this](std::string_view key) {
        if (isWatched(key))
            noteChange(key);
    });
}

ChoiceGuard::~ChoiceGuard()
{
    store_.setWatcher(nullptr);
}

std::string ChoiceGuard::sentence() const
{
    if (skipped_.empty())
        return {};
    std::vector<std::string_view> labels;
    for (const auto& w : watched())
        if (std::find(skipped_.begin(), skipped_.end(), w.key) != skipped_.end() &&
            std::find(labels.begin(), labels.end(), w.label) == labels.end())
            labels.push_back(w.label);
    std::string s = "Quillora closed unexpectedly last time while applying ";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i)
            s += i + 1 == labels.size() ? " and " : ", ";
        s += labels[i];
    }
    s += labels.size() == 1 ? ", so it starts without that choice." : ", so it starts without those choices.";
    return s;
}

void ChoiceGuard::started()
{
    std::lock_guard hold(lock_);
    settling_ = false;
}

void ChoiceGuard::noteChange(std::string_view key)
{
    bool fresh = false;
    {
        std::lock_guard hold(lock_);
        baseCount_.reset();
        if (settling_)
            return;  // the start applies it, and the start is marked already
        fresh = changed_.insert(std::string(key)).second;
        if (fresh)
            writeMarker();
    }
    // On disk before the change is applied: a crash while applying it finds the marker.
    if (fresh)
        store_.sync();
}

void ChoiceGuard::framesMade(std::uint64_t count)
{
    std::lock_guard hold(lock_);
    if (!starting_ && changed_.empty())
        return;
    if (!baseCount_ || count < *baseCount_) {
        baseCount_ = count;
        return;
    }
    if (count - *baseCount_ < framesToTrust)
        return;
    starting_ = false;
    changed_.clear();
    baseCount_.reset();
    writeMarker();
}

void ChoiceGuard::quitCleanly()
{
    {
        std::lock_guard hold(lock_);
        running_ = false;
        settling_ = true;  // what the quit steps put back is no choice being applied
        writeMarker();
    }
    store_.sync();
}

bool ChoiceGuard::applying() const
{
    std::lock_guard hold(lock_);
    return starting_ || !changed_.empty();
}

void ChoiceGuard::writeMarker()
{
    nlohmann::json changed = nlohmann::json::array();
    for (const auto& k : changed_)
        changed.push_back(k);
    store_.setDictionary(markerKey,
                         {{"running", running_}, {"starting", starting_}, {"changed", std::move(changed)}});
}

}  // namespace pipeline
