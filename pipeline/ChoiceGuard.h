#pragma once
// Keeps a stored choice that crashed the app from crashing it again at every start.
//
// The choices that decide what the app draws and shows are watched in the settings store. A change
// of one is noted at once, with the store written to disk, in the marker "applyingChoices"; the
// start itself counts as applying every stored choice. The marker lets go of them once pictures were
// made with them (`framesMade`), and says the run ended when the quit steps ran (`quitCleanly`).
//
// A start that finds the last run ended without its quit steps while choices were still being
// applied takes those choices back to their defaults before anything reads them, and `skipped`
// and `sentence` say which: the changes made since the last pictures when there were any, else
// everything the last start restored. Other keys (fits, scenes, muted microphones) are never touched.
//
// Threads: made on the main thread before the store is read; the store's watcher runs on whichever
// thread sets a key; the rest under the object's own lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Defaults;
}

namespace pipeline {

class ChoiceGuard {
public:
    static constexpr std::string_view markerKey = "applyingChoices";
    // Pictures made after the last change before the choices count as working.
    static constexpr std::uint64_t framesToTrust = 150;

    struct Watched {
        std::string_view key;
        std::string_view label;  // as the user knows it: "the face", "the teleprompter"
    };
    static const std::vector<Watched>& watched();

    // Reads the marker and acts on it, then watches the store (which must outlive this object).
    explicit ChoiceGuard(platform::Defaults& store);
    ~ChoiceGuard();
    ChoiceGuard(const ChoiceGuard&) = delete;
    ChoiceGuard& operator=(const ChoiceGuard&) = delete;

    // The keys taken back to their defaults at this start, in the order of `watched`.
    const std::vector<std::string>& skipped() const { return skipped_; }
    // The status line's sentence about them; empty when none were.
    std::string sentence() const;

    // The count of pictures made so far (any running count); clears the marker once enough were made
    // after the last change.
    void framesMade(std::uint64_t count);
    // The start has applied what it restored; changes from now on are the user's (those made while
    // starting, such as defaults written the first time, belong to the start).
    void started();
    // The quit steps ran: the next start is not after a crash. Later changes are not noted.
    void quitCleanly();
    // Choices changed or restored that no pictures have shown working yet.
    bool applying() const;

private:
    void noteChange(std::string_view key);
    void writeMarker();  // under lock_

    platform::Defaults& store_;
    std::vector<std::string> skipped_;

    mutable std::mutex lock_;
    bool running_ = true;
    bool starting_ = true;
    bool settling_ = true;  // until started(), and again from quitCleanly()
    std::set<std::string> changed_;
    std::optional<std::uint64_t> baseCount_;  // the picture count when the last change was seen
};

}  // namespace pipeline
