#pragma once

#include "teleprompter/Words.h"
#include "teleprompter/speech/Matcher.h"
#include "teleprompter/speech/Recognizer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class Defaults;
}
namespace outputs {
class MicCapture;
}

namespace teleprompter {

namespace speech {
class Hearing;
}

// The teleprompter's model: the user's scripts (plain text files beside an index), the current
// script and its words, and the reading position. One shared object on the main thread.
//
// Files, in the scripts folder: "index.json", the list as a compact JSON array of {"id", "name"}; and
// "<id>.txt" per script, UTF-8. Both are replaced atomically. Only UUID-shaped ids are ever used, so
// an edited index cannot make the store read or write anywhere else. A damaged index is kept aside
// before a new one is written; a script file that could not be read is shown read-only and never
// saved over.
class Prompter : public QObject {
    Q_OBJECT

public:
    struct Script {
        QString id;
        QString name;
        bool operator==(const Script&) const = default;
    };

    // Runs work later on the main thread (replaceable so that tests can step time).
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        virtual std::uint64_t after(double seconds, std::function<void()> work) = 0;
        virtual void cancel(std::uint64_t token) = 0;
        // Media time in seconds: the monotonic clock that `lastHeardAt` and `position` use.
        virtual double now() const;
    };
    // The Qt event loop's timers.
    static std::shared_ptr<Scheduler> timerScheduler();

    struct Setup {
        std::filesystem::path dir;               // the scripts folder
        platform::Defaults* defaults = nullptr;  // the stored settings; must outlive the model
        std::shared_ptr<Scheduler> scheduler;    // none: timerScheduler()
        // The recogniser, made on the first listen (none: PocketSphinx) and the microphone for a stored
        // keys::micID (none: outputs::openMicrophone on "prompter.audio").
        std::function<std::unique_ptr<speech::Recognizer>(std::string* problem)> makeRecognizer;
        std::function<std::unique_ptr<outputs::MicCapture>(const std::string& micID)> openMicrophone;
        // The child that reads documents (none: quillora-import-script beside the application).
        std::filesystem::path importTool;
    };

    explicit Prompter(Setup setup, QObject* parent = nullptr);
    ~Prompter() override;

    // The application's model: "$XDG_DATA_HOME/Quillora/Scripts" and the standard settings.
    static Prompter& shared();
    static std::filesystem::path standardFolder();
    // quillora-import-script beside the application, else the one this build made.
    static std::filesystem::path defaultImportTool();

    // A new id: a UUID in upper-case hex with hyphens.
    static QString newID();
    static bool isValidID(const QString& id);

    const std::filesystem::path& dir() const { return dir_; }
    const std::vector<Script>& scripts() const { return scripts_; }
    const std::optional<QString>& currentID() const { return currentID_; }
    const QString& text() const { return text_; }
    // The current script's file could not be read: its text is not shown and must not be edited.
    bool readOnly() const { return readOnly_; }
    const std::optional<QString>& note() const { return note_; }
    void setNote(std::optional<QString> note);

    bool showing() const { return showing_; }
    // Sets `showing` and runs showingDidChange when it changed.
    void setShowing(bool showing);
    bool listening() const { return listening_; }
    bool playing() const { return playing_; }
    void setPlaying(bool playing);

    const std::vector<WordRange>& wordRanges() const { return words_.ranges; }
    const std::vector<QString>& wordKeys() const { return words_.keys; }
    std::int64_t version() const { return version_; }

    // The reading position (heard, target, lastHeardAt, rate).
    speech::Reading& reading() { return reading_; }
    const speech::Reading& reading() const { return reading_; }

    // Set by the overlay view; called with 0 to send it to the start of a newly selected script.
    std::function<void(double)> placeFromView;

    void select(const std::optional<QString>& id);
    // The editor's setter. Ignored while readOnly().
    void setText(const QString& text);
    void newScript(const QString& name, const QString& text);
    void renameScript(const QString& id, const QString& name);
    void deleteScript(const QString& id);
    void saveText();
    void saveIndex();
    void showingDidChange();
    void stopListening();
    // Stops the steady scroll and follows the reader's voice on the chosen microphone; the note tells
    // why when it cannot.
    void startListening(const std::string& micID);
    // The word position to show at media time `now`, and the user moving the text to word position `w`.
    double position(double now) const;
    void place(double w);
    double mediaTime() const { return scheduler_->now(); }
    // Back to the first word (the view jumps there when it has registered).
    void backToStart();

    // Makes a script of each document (named after the file, made current). Each is read in a child
    // process of its own, so the window never waits; the note tells how reading goes and the outcome
    // of the last one finished.
    void importFiles(const std::vector<std::filesystem::path>& files);
    void finishImport(const QString& name, const QString& fileName, const std::optional<QString>& text);
    // Imports still being read, and ending them all (nothing is made of them).
    int importsRunning() const { return importsRunning_; }
    void cancelImports();
    // What one recognition task heard (the main thread's end of the recogniser).
    void handleRecognition(std::uint64_t task, const std::vector<QString>& keys, bool final,
                           const std::optional<std::string>& error);

signals:
    void scriptsChanged();
    void currentIDChanged();
    void textChanged();
    void readOnlyChanged();
    void noteChanged();
    void importsRunningChanged();
    void showingChanged();
    void listeningChanged();
    void playingChanged();

private:
    std::filesystem::path textFile(const QString& id) const;
    std::filesystem::path indexFile() const;
    void loadIndex();
    void applyText(const QString& text);
    void cancelSave();
    void setReadOnly(bool readOnly);
    void saveFailed(const std::string& reason);
    void saveSucceeded();
    const Script* find(const QString& id) const;
    void beginListening(const std::string& micID);
    void startRecognitionTask();
    void importInChild(const std::filesystem::path& file, bool queued);
    void nextQueuedImport();

    std::filesystem::path dir_;
    platform::Defaults* defaults_;
    std::shared_ptr<Scheduler> scheduler_;

    std::vector<Script> scripts_;
    std::optional<QString> currentID_;
    QString text_;
    bool readOnly_ = false;
    std::optional<QString> note_;
    bool showing_ = false;
    bool listening_ = false;
    bool playing_ = false;
    Words words_;
    std::int64_t version_ = 0;
    speech::Reading reading_;

    std::optional<std::uint64_t> saveWork_;
    bool indexDamaged_ = false;  // the index on disk could not be read: keep it aside before replacing it
    std::function<std::unique_ptr<speech::Recognizer>(std::string*)> makeRecognizer_;
    std::function<std::unique_ptr<outputs::MicCapture>(const std::string&)> openMicrophone_;
    std::filesystem::path importTool_;
    std::shared_ptr<speech::Recognizer> recognizer_;
    std::unique_ptr<speech::Hearing> hearing_;
    std::uint64_t taskNumber_ = 0;
    speech::RestartBackoff backoff_;
    int importsRunning_ = 0;  // being read or waiting their turn
    std::deque<std::filesystem::path> importQueue_;
    bool queuedReading_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace teleprompter
