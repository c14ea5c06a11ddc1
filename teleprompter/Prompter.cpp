/*
 * Keeps a list of plain-text scripts on disk with at most one current, follows a reader's voice
 * through its words, and turns chosen documents into new scripts. Text changes run through
 * applyText, which splits the words again and schedules a delayed save; select writes the old
 * script before it loads another. Speech results come back by queued calls that carry a task
 * number, and those of an outdated task are dropped. Imports run in child processes, and a
 * readable result ends in newScript. No lock guards the shared state, so calls belong on the
 * model's own thread.
 */
#include "teleprompter/Prompter.h"

#include "teleprompter/import/TextImport.h"
#include "teleprompter/speech/Hearing.h"

#include "outputs/mic/MicCapture.h"

#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/JsonReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace fs = std::filesystem;

namespace teleprompter {

Q_LOGGING_CATEGORY(lcPrompter, "quillora.teleprompter")

namespace {

void warn(const std::string& text)
{
    qCWarning(lcPrompter).noquote() << QString::fromStdString(text);
}

// Seconds. Each change cancels the waiting save and starts the wait again, so steady typing with
// shorter gaps writes nothing until a pause.
constexpr double saveDelay = 0.6;
// Far more than any script or list a person keeps; a larger file is not read.
constexpr qint64 maxScriptBytes = qint64(64) << 20;
constexpr std::size_t maxIndexBytes = std::size_t(16) << 20;

// Keeps one single-shot timer per piece of work, under a token that counts up from 1 and is not
// reused. Cancelling a token whose work has already run therefore finds nothing and does no harm.
class TimerScheduler : public Prompter::Scheduler {
public:
    std::uint64_t after(double seconds, std::function<void()> work) override
    {
        const std::uint64_t token = ++last_;
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        // The entry leaves the map before the work runs, so the work can schedule or cancel
        // without meeting its own spent token. deleteLater leaves the timer, and the lambda that
        // holds the work, alive until control is back in the event loop.
        QObject::connect(timer, &QTimer::timeout, [this, token, work = std::move(work)] {
            cancel(token);
            work();
        });
        timers_[token] = timer;
        // Rounded to whole milliseconds: 0.6 becomes 600. A delay of 0 still waits for the event
        // loop, so work does not run inside after().
        timer->start(int(std::lround(seconds * 1000)));
        return token;
    }

    void cancel(std::uint64_t token) override
    {
        if (auto it = timers_.find(token); it != timers_.end()) {
            it->second->deleteLater();
            timers_.erase(it);
        }
    }

private:
    std::uint64_t last_ = 0;
    std::map<std::uint64_t, QTimer*> timers_;
};

// Spaces, tabs and the other space separators at both ends; line breaks stay.
QString trimHorizontal(const QString& text)
{
    auto space = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = text.size();
    while (from < to && space(text[from]))
        ++from;
    while (to > from && space(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// A missing file and a failed one are kept apart because select treats them differently: missing
// gives an empty script that can be edited, failed gives a read-only one.
struct ReadResult {
    enum { text, missing, failed } kind;
    QString value;
};

// The file as strict UTF-8: a file that cannot be read whole, or is not UTF-8, fails rather than
// giving a text that a later save would write over the original with.
ReadResult readScriptFile(const fs::path& file)
{
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || status.type() == fs::file_type::not_found)
        return {ReadResult::missing, {}};
    // Directories, pipes and devices are turned away before the open, since opening a pipe for
    // reading can block until something writes to it.
    if (status.type() != fs::file_type::regular)
        return {ReadResult::failed, {}};
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return {ReadResult::failed, {}};
    // One byte over the limit is asked for, so that a file of exactly 64 MiB passes while a longer
    // one shows itself by its size without being read whole.
    const QByteArray bytes = in.read(maxScriptBytes + 1);
    if (in.error() != QFileDevice::NoError || bytes.size() > maxScriptBytes)
        return {ReadResult::failed, {}};
    // Stateless makes a character cut off at the end of the file an error instead of something
    // held back for a next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion happens on this assignment to a QString, not in decode() itself, so
    // hasError() has an answer only after it. With auto here the check below would come too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {ReadResult::failed, {}};
    return {ReadResult::text, std::move(text)};
}

}  // namespace

double Prompter::Scheduler::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Prompter::Scheduler> Prompter::timerScheduler()
{
    return std::make_shared<TimerScheduler>();
}

Prompter::Prompter(Setup setup, QObject* parent)
    : QObject(parent)
    , dir_(std::move(setup.dir))
    , defaults_(setup.defaults)
    , scheduler_(setup.scheduler ? std::move(setup.scheduler) : timerScheduler())
    , makeRecognizer_(std::move(setup.makeRecognizer))
    , openMicrophone_(std::move(setup.openMicrophone))
    , importTool_(std::move(setup.importTool))
{
    if (!makeRecognizer_)
        makeRecognizer_ = [](std::string* problem) { return speech::makeSphinxRecognizer(problem); };
    if (!openMicrophone_)
        openMicrophone_ = [](const std::string& id) { return outputs::openMicrophone(id, "prompter.audio"); };
    // Set directly rather than through setShowing, so restoring the stored value neither signals a
    // change nor writes it back.
    showing_ = defaults_ && defaults_->boolValue("prompterShowing").value_or(false);
    std::error_code ec;
    fs::create_directories(dir_, ec);

    loadIndex();
    std::optional<QString> id;
    // The first script is the fallback only when no id is stored. A stored id that is not in the
    // list goes to select as it is and leaves no script current.
    if (auto stored = defaults_ ? defaults_->string("prompterScript") : std::nullopt)
        id = QString::fromStdString(*stored);
    else if (!scripts_.empty())
        id = scripts_.front().id;
    select(id);
}

// Clears the alive flag first, so a restart still held by the scheduler, which may be shared and
// outlive the model, does nothing when it fires. A waiting save is dropped, not written: call
// saveText() before destruction if the last edits must reach the disk.
Prompter::~Prompter()
{
    *alive_ = false;
    hearing_.reset();
    cancelSave();
    // Readers still at work end unheard: their results would land in a model that is gone.
    for (QProcess* child : findChildren<QProcess*>(QStringLiteral("importChild"), Qt::FindDirectChildrenOnly)) {
        // Deleting a running QProcess kills it and waits for its end, which can emit finished.
        // Disconnected first, it cannot run done() in a model that is being destroyed.
        child->disconnect(this);
        delete child;
    }
}

Prompter& Prompter::shared()
{
    // Never deleted, so no destructor runs after the application object has gone. The model
    // belongs to the thread that makes the first call, which must therefore be the main thread.
    static Prompter* prompter = new Prompter({standardFolder(), &platform::Defaults::standard(), nullptr});
    return *prompter;
}

fs::path Prompter::standardFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return fs::path(base.toStdString()) / "Quillora" / "Scripts";
}

QString Prompter::newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool Prompter::isValidID(const QString& id)
{
    // \A and \z tie the match to the whole string, where $ would also accept a line break at the
    // end. Nothing but hex digits and hyphens passes, so an id cannot hold a slash or a dot. Lower
    // case is accepted although newID makes upper case.
    static const QRegularExpression shape(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z");
    return shape.match(id).hasMatch();
}

fs::path Prompter::textFile(const QString& id) const
{
    // Makes no check of its own: callers pass ids from newID, from the loaded list, or just tested
    // with isValidID.
    return dir_ / (id.toStdString() + ".txt");
}

fs::path Prompter::indexFile() const
{
    return dir_ / "index.json";
}

void Prompter::loadIndex()
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone counts as an index
    // that exists and not as a first run without one.
    if (!fs::exists(fs::symlink_status(indexFile(), ec)))
        return;
    std::string problem;
    const auto json = platform::readJsonFile(indexFile(), &problem, {maxIndexBytes, 8});
    std::vector<Script> read;
    bool decoded = json && json->is_array();
    if (decoded) {
        for (const auto& entry : *json) {
            // One malformed entry condemns the whole list. Skipping just that entry would let the
            // next save replace the file without it, whereas a damaged file is set aside.
            if (!entry.is_object() || !entry.contains("id") || !entry.contains("name") || !entry["id"].is_string() ||
                !entry["name"].is_string()) {
                decoded = false;
                break;
            }
            read.push_back({QString::fromStdString(entry["id"].get<std::string>()),
                            QString::fromStdString(entry["name"].get<std::string>())});
        }
    }
    if (!decoded) {
        indexDamaged_ = true;
        warn("script list " + indexFile().string() + " could not be read" +
             (problem.empty() ? std::string() : " (" + problem + ")") +
             "; it is kept aside when the list is next saved");
        return;
    }
    for (auto& script : read) {
        // The shape is tested first, so no path is built from an unchecked id. Entries that fail
        // either test leave the list without a note, and the next saveIndex writes the index
        // without them.
        if (isValidID(script.id) && fs::is_regular_file(textFile(script.id), ec))
            scripts_.push_back(std::move(script));
    }
}

const Prompter::Script* Prompter::find(const QString& id) const
{
    // The result points into scripts_ and holds only until that vector changes.
    auto it = std::find_if(scripts_.begin(), scripts_.end(), [&](const Script& s) { return s.id == id; });
    return it == scripts_.end() ? nullptr : &*it;
}

void Prompter::setNote(std::optional<QString> note)
{
    if (note == note_)
        return;
    note_ = std::move(note);
    emit noteChanged();
}

void Prompter::setReadOnly(bool readOnly)
{
    if (readOnly == readOnly_)
        return;
    readOnly_ = readOnly;
    emit readOnlyChanged();
}

void Prompter::setShowing(bool showing)
{
    if (showing == showing_)
        return;
    showing_ = showing;
    emit showingChanged();
    showingDidChange();
}

void Prompter::setPlaying(bool playing)
{
    if (playing == playing_)
        return;
    playing_ = playing;
    emit playingChanged();
}

void Prompter::select(const std::optional<QString>& id)
{
    // Must come before currentID_ changes: text_ still belongs to the old id here, and a save
    // after the change would write the old text into the new script's file.
    saveText();
    const Script* script = id ? find(*id) : nullptr;
    if (!script) {
        // An unknown id counts as no selection. The id is cleared before the text, so emptying the
        // text schedules no save over the script being left.
        if (currentID_) {
            currentID_.reset();
            emit currentIDChanged();
        }
        setReadOnly(false);
        applyText(QString());
        return;
    }
    // Copied because script points into scripts_, which a slot on the signals below could change.
    const QString name = script->name;
    if (currentID_ != *id) {
        currentID_ = *id;
        emit currentIDChanged();
    }
    if (defaults_)
        defaults_->set("prompterScript", id->toStdString());
    const ReadResult read = readScriptFile(textFile(*id));
    // Empty first, so that no save is scheduled for a text that is not the file's.
    setReadOnly(true);
    applyText(read.value);
    // A missing file has left an empty text that may be edited and saved. Only a failed read stays
    // read-only, which keeps saveText away from the file.
    setReadOnly(read.kind == ReadResult::failed);
    if (read.kind == ReadResult::failed)
        setNote(QStringLiteral("Couldn't read the script %1; it was left as it is.").arg(name));
    // applyText merely clamps the old position to the new word count, so it is reset here. A heard
    // of -1 stands before the first word, and lastHeardAt 0 tells beginListening to start from
    // target.
    reading_.heard = -1;
    reading_.target = 0;
    reading_.lastHeardAt = 0;
    if (placeFromView)
        placeFromView(0);
}

void Prompter::setText(const QString& text)
{
    if (readOnly_)
        return;
    applyText(text);
}

void Prompter::applyText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    ++version_;
    words_ = splitWords(text_);
    const int count = int(words_.keys.size());
    // Keeps the position inside a shortened text: cut from 50 words to 10, a heard of 30 becomes 9
    // and a target of 31.5 becomes 10. An empty text gives -1 and 0.
    reading_.heard = std::min(reading_.heard, count - 1);
    reading_.target = std::min(reading_.target, double(count));
    emit textChanged();
    if (currentID_ && !readOnly_) {
        cancelSave();
        std::weak_ptr<bool> alive = alive_;
        // The token is spent once this runs, so it is forgotten before saveText calls cancelSave.
        saveWork_ = scheduler_->after(saveDelay, [this, alive] {
            if (alive.lock() && *alive.lock()) {
                saveWork_.reset();
                saveText();
            }
        });
    }
}

void Prompter::cancelSave()
{
    if (saveWork_) {
        scheduler_->cancel(*saveWork_);
        saveWork_.reset();
    }
}

void Prompter::saveFailed(const std::string& reason)
{
    warn("script not saved: " + reason);
    setNote(QStringLiteral("Couldn't save the script: %1.").arg(QString::fromStdString(reason)));
}

void Prompter::saveSucceeded()
{
    // The prefix must match the wording in saveFailed. Other notes, such as one about an import,
    // stay when a save succeeds.
    if (note_ && note_->startsWith(u"Couldn't save the script"))
        setNote(std::nullopt);
}

void Prompter::saveText()
{
    cancelSave();
    // While read-only, text_ is empty in place of a file that could not be read; writing it would
    // wipe that file.
    if (!currentID_ || readOnly_)
        return;
    std::string problem;
    if (platform::writeFileAtomically(textFile(*currentID_), text_.toStdString(), &problem))
        saveSucceeded();
    else
        saveFailed(problem);
}

void Prompter::saveIndex()
{
    if (indexDamaged_) {
        std::string problem;
        // A failure matters only while something is still at that path. Then nothing is written
        // and indexDamaged_ stays set, so the next saveIndex tries again; if the path is empty,
        // there is nothing to lose and the save goes on.
        if (!platform::setAsideUnreadable(indexFile(), &problem)) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(indexFile(), ec))) {
                saveFailed("the damaged script list could not be kept aside (" + problem + ")");
                return;
            }
        }
        indexDamaged_ = false;
    }
    auto list = nlohmann::json::array();
    for (const auto& script : scripts_)
        list.push_back({{"id", script.id.toStdString()}, {"name", script.name.toStdString()}});
    std::string problem;
    if (platform::writeFileAtomically(indexFile(), list.dump(), &problem))
        saveSucceeded();
    else
        saveFailed(problem);
}

void Prompter::newScript(const QString& name, const QString& text)
{
    const QString id = newID();
    std::string problem;
    if (!platform::writeFileAtomically(textFile(id), text.toStdString(), &problem))
        saveFailed(problem);
    QString trimmed = trimHorizontal(name);
    // Counted before the new script joins the list: with two listed, the new one is "Script 3".
    // After a deletion a name can come up twice, which the store allows because files are named by
    // id.
    if (trimmed.isEmpty())
        trimmed = QStringLiteral("Script %1").arg(scripts_.size() + 1);
    scripts_.push_back({id, trimmed});
    emit scriptsChanged();
    saveIndex();
    select(id);
    // A text that could not be written is still the user's: keep it editable so the next save can try again.
    if (readOnly_) {
        setReadOnly(false);
        applyText(text);
    }
}

void Prompter::renameScript(const QString& id, const QString& name)
{
    const QString trimmed = trimHorizontal(name);
    if (trimmed.isEmpty())
        return;
    auto it = std::find_if(scripts_.begin(), scripts_.end(), [&](const Script& s) { return s.id == id; });
    if (it == scripts_.end())
        return;
    // Only the index changes; the text file is named by id and stays where it is.
    it->name = trimmed;
    emit scriptsChanged();
    saveIndex();
}

void Prompter::deleteScript(const QString& id)
{
    if (!isValidID(id) || !find(id))
        return;
    std::error_code ec;
    // The file goes before the index is saved. If that save fails, the old index still lists the
    // script, but loadIndex drops the entry because its file is gone.
    fs::remove(textFile(id), ec);
    std::erase_if(scripts_, [&](const Script& s) { return s.id == id; });
    emit scriptsChanged();
    saveIndex();
    if (currentID_ == id) {
        // select begins with saveText, which would write the deleted script's file again if its id
        // were still current.
        cancelSave();
        currentID_.reset();
        emit currentIDChanged();
        select(scripts_.empty() ? std::nullopt : std::optional<QString>(scripts_.front().id));
    }
}

void Prompter::showingDidChange()
{
    if (defaults_)
        defaults_->set("prompterShowing", showing_);
    // Hiding ends both ways of moving the text, voice and steady scroll. Showing again restarts
    // neither.
    if (!showing_) {
        if (listening_)
            stopListening();
        setPlaying(false);
    }
}

void Prompter::stopListening()
{
    const bool was = listening_;
    listening_ = false;
    ++taskNumber_;  // results and restarts still on their way are dropped
    hearing_.reset();
    // The next listen then takes its place from target, wherever the text has been moved by that
    // time.
    reading_.lastHeardAt = 0;
    if (was)
        emit listeningChanged();
}

void Prompter::startListening(const std::string& micID)
{
    // Stands before the early return, so the steady scroll stops even when listening is already
    // on.
    setPlaying(false);
    if (listening_)
        return;
    // Linux asks no permission for recognition on this computer or for the microphone.
    beginListening(micID);
}

void Prompter::beginListening(const std::string& micID)
{
    // Made once and kept for later listens. A failed attempt leaves it empty, so the next listen
    // tries again.
    if (!recognizer_) {
        std::string problem;
        recognizer_ = makeRecognizer_(&problem);
        if (!recognizer_) {
            warn("speech recognition: " + problem);
            setNote(QStringLiteral("Speech recognition isn't available right now."));
            return;
        }
    }
    std::unique_ptr<outputs::MicCapture> microphone = openMicrophone_(micID);
    if (!microphone) {
        setNote(QStringLiteral("No microphone found."));
        return;
    }
    QPointer<Prompter> self(this);
    auto hearing = std::make_unique<speech::Hearing>(recognizer_, std::move(microphone),
                                                     [self](speech::Hearing::Heard heard) {
                                                         // Queued even if Hearing calls on this thread, so
                                                         // handleRecognition runs outside Hearing's callback
                                                         // and may destroy hearing_ through stopListening.
                                                         // The pointer is tested again on arrival, as the
                                                         // model may have gone in between.
                                                         QMetaObject::invokeMethod(
                                                             self.data(),
                                                             [self, heard = std::move(heard)] {
                                                                 if (self)
                                                                     self->handleRecognition(heard.task, heard.keys,
                                                                                             heard.final,
                                                                                             heard.error);
                                                             },
                                                             Qt::QueuedConnection);
                                                     });
    if (!hearing->start()) {
        setNote(QStringLiteral("Couldn't open the microphone."));
        return;
    }
    // Kept only once it has started, so the returns above leave the model not listening. Both
    // hearing_ and listening_ must be set before startRecognitionTask, which does nothing without
    // them.
    hearing_ = std::move(hearing);
    backoff_ = {};
    listening_ = true;
    emit listeningChanged();
    setNote(std::nullopt);  // recognition runs on this computer
    // No voice position to resume, so the last heard word is put just before the one on show: a
    // target of 12.4 gives 11, and word 12 is expected next.
    if (reading_.lastHeardAt == 0)
        reading_.heard = int(std::floor(reading_.target)) - 1;
    startRecognitionTask();
}

void Prompter::startRecognitionTask()
{
    if (!listening_ || !hearing_)
        return;
    // Raising the number makes results still on their way from the previous task outdated.
    const std::uint64_t task = ++taskNumber_;
    // The script as it is now: edits reach the recogniser at the next task.
    speech::Vocabulary vocabulary;
    vocabulary.keys = words_.keys;
    vocabulary.spellings.reserve(words_.ranges.size());
    // The ranges index into text_, so the two must come from the same applyText. A range at 0 of
    // length 5 in "Hello there" gives "hello".
    for (const auto& range : words_.ranges)
        vocabulary.spellings.push_back(text_.mid(range.location, range.length).toLower());
    reading_.lastTail.clear();
    hearing_->startTask(task, std::move(vocabulary));
}

void Prompter::handleRecognition(std::uint64_t task, const std::vector<QString>& keys, bool final,
                                 const std::optional<std::string>& error)
{
    if (task != taskNumber_ || !listening_)
        return;
    qCDebug(lcPrompter) << "heard" << keys << (final ? "(final)" : "");
    if (!keys.empty()) {
        reading_.follow(keys, words_.keys, mediaTime());
        backoff_.succeeded();
    }
    // A task goes on until it is final, fails or has heard 81 keys. An interim result of 80 keys
    // returns here; one of 81 falls through and starts a new task with no delay.
    if (!final && !error && keys.size() < 81)
        return;
    double delay = 0;
    if (error) {
        warn("speech recognition failed: " + *error);
        // An empty answer means giving up; otherwise it is the number of seconds to wait before
        // the next task.
        const auto wait = backoff_.failed();
        if (!wait) {
            stopListening();
            setNote(QStringLiteral("Speech following stopped: the recogniser keeps failing."));
            return;
        }
        delay = *wait;
    }
    std::weak_ptr<bool> alive = alive_;
    // Several results of one task may each schedule a restart. The first to run raises
    // taskNumber_, so the others find their task outdated and do nothing.
    scheduler_->after(delay, [this, alive, task] {
        if (auto a = alive.lock(); a && *a && task == taskNumber_ && listening_)
            startRecognitionTask();
    });
}

double Prompter::position(double now) const
{
    return reading_.position(now, listening_);
}

void Prompter::place(double w)
{
    reading_.place(w, int(words_.keys.size()));
}

void Prompter::backToStart()
{
    reading_.heard = -1;
    reading_.target = 0;
    reading_.lastHeardAt = 0;
    if (placeFromView)
        placeFromView(0);
}

void Prompter::importFiles(const std::vector<fs::path>& files)
{
    // PDFs are read side by side, each finishing when it is ready; other documents one after another,
    // so that their scripts come in the order chosen.
    for (const auto& file : files) {
        // Counted before the child starts, since a failed start can reach done(), which takes one
        // off, before importInChild returns.
        ++importsRunning_;
        if (QString::fromStdString(file.extension().string()).toLower() == u".pdf")
            importInChild(file, false);
        else
            importQueue_.push_back(file);
    }
    if (!files.empty())
        emit importsRunningChanged();
    nextQueuedImport();
}

void Prompter::nextQueuedImport()
{
    // At most one queued document is read at a time. done() clears the flag and calls here again,
    // which carries the queue on to its end.
    if (queuedReading_ || importQueue_.empty())
        return;
    queuedReading_ = true;
    const fs::path file = importQueue_.front();
    importQueue_.pop_front();
    importInChild(file, true);
}

fs::path Prompter::defaultImportTool()
{
    const fs::path beside = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "quillora-import-script";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec))
        return beside;
#ifdef QUILLORA_BUILT_IMPORT_SCRIPT
    return QUILLORA_BUILT_IMPORT_SCRIPT;
#else
    // Returned even if no such file exists; the start then fails and errorOccurred reports it.
    return beside;
#endif
}

void Prompter::importInChild(const fs::path& file, bool queued)
{
    // Documents are parsed in a child of their own under memory and CPU limits: a hostile, huge or
    // broken file costs only that child, the window keeps going, and Cancel ends it.
    constexpr rlim_t memoryLimit = rlim_t(3) << 30;
    // Processor time, not elapsed time: a child that merely waits is not ended by this limit.
    constexpr rlim_t cpuSeconds = 120;
    // A script's characters as UTF-8, with room to spare; the child cuts longer text.
    constexpr qint64 maxOutput = qint64(import::maxScriptCharacters) * 4 + 4096;
    // The stem names the script and the full name appears in notes: "talk.final.txt" gives the
    // script "talk.final".
    const QString name = QString::fromStdString(file.stem().string());
    const QString fileName = QString::fromStdString(file.filename().string());
    setNote(QStringLiteral("Reading %1\u2026").arg(fileName));
    auto* child = new QProcess(this);
    child->setObjectName(QStringLiteral("importChild"));
    child->setProgram(QString::fromStdString((importTool_.empty() ? defaultImportTool() : importTool_).string()));
    child->setArguments({QString::fromStdString(file.string())});
    // A child that reads its standard input gets the end at once instead of waiting.
    child->setStandardInputFile(QProcess::nullDevice());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space as it starts and cannot start under an
    // address-space limit: in that build the child's heap is bounded by the sanitizer's allocator.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS")).split(u':', Qt::SkipEmptyParts);
    sanitizer << QStringLiteral("malloc_limit_mb=%1").arg(memoryLimit >> 20)
              << QStringLiteral("allocator_may_return_null=1");
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer.join(u':'));
    child->setProcessEnvironment(environment);
#endif
    // Runs in the child between fork and exec, so the limits bind the reader and not this process.
    // Keep to plain system calls here: a lock held by another thread at the fork stays locked, so
    // allocating could hang.
    child->setChildProcessModifier([] {
        const rlimit cpu{cpuSeconds, cpuSeconds};
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit memory{memoryLimit, memoryLimit};
        setrlimit(RLIMIT_AS, &memory);
#endif
        setrlimit(RLIMIT_CPU, &cpu);
    });
    auto output = std::make_shared<QByteArray>();
    auto messages = std::make_shared<QByteArray>();
    auto cut = std::make_shared<bool>(false);
    connect(child, &QProcess::readyReadStandardOutput, child, [child, output] {
        *output += child->readAllStandardOutput();
        // The kill makes the exit abnormal, so done() gets ok as false and no script is made of
        // part of a text.
        if (output->size() > maxOutput)
            child->kill();
    });
    // "page N of M" while a PDF is read, "cut" when the text was more than a script holds.
    connect(child, &QProcess::readyReadStandardError, child, [this, child, messages, cut, fileName] {
        *messages += child->readAllStandardError();
        qsizetype end;
        // A read can end inside a line, so the rest waits for the next one: "page 3 o" and then "f
        // 12" with its line break give page 3 of 12.
        while ((end = messages->indexOf('\n')) >= 0) {
            const QByteArray line = messages->left(end).trimmed();
            messages->remove(0, end + 1);
            if (line == "cut") {
                *cut = true;
            } else if (line.startsWith("page ")) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() == 4 && words[2] == "of" && child->property("cancelled").isNull())
                    setNote(QStringLiteral("Reading %1\u2026 page %2 of %3")
                                .arg(fileName, QString::number(words[1].toInt()), QString::number(words[3].toInt())));
            }
        }
        // What is left here has no line break yet; dropping it beyond 4096 bytes bounds the memory
        // a child can take up this way.
        if (messages->size() > 4096)
            messages->clear();
    });
    auto done = [this, child, output, cut, name, fileName, queued](bool ok, int code) {
        // Both finished and errorOccurred lead here. The first to arrive settles the import, so
        // the count goes down once per child.
        if (child->property("finished").toBool())
            return;
        child->setProperty("finished", true);
        --importsRunning_;
        if (queued)
            queuedReading_ = false;
        child->deleteLater();
        const bool cancelled = !child->property("cancelled").isNull();
        std::optional<QString> text;
        // The size is tested again because the finished handler adds the last output without a
        // check.
        if (ok && output->size() <= maxOutput) {
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
            text = decoder.decode(*output);
            if (decoder.hasError())
                text.reset();
        }
        // Comes first, so a child that ended normally just before the kill still makes no script.
        // The codes 3 and 4 below are exit codes that the import tool must share.
        if (cancelled) {
            setNote(QStringLiteral("The import of %1 was cancelled.").arg(fileName));
        } else if (code == 3) {
            setNote(QStringLiteral("%1 doesn't look like text, so no script was made of it.").arg(fileName));
        } else if (code == 4) {
            setNote(QStringLiteral("%1 is larger than %2 MB, the most a document to import may be, so no script "
                                   "was made of it.")
                        .arg(fileName, QString::number(import::maxDocumentBytes >> 20)));
        } else {
            const bool shortened = *cut || (text && import::cutToScript(*text));
            finishImport(name, fileName, text);
            // Set after finishImport, which clears the note on success. For a blank text its
            // "Couldn't read" note stands.
            if (shortened && text && !text->trimmed().isEmpty())
                setNote(
                    QStringLiteral("%1 was longer than a script can hold: only its first %2 characters were "
                                   "imported.")
                        .arg(fileName, QLocale(QLocale::English).toString(qlonglong(import::maxScriptCharacters))));
        }
        emit importsRunningChanged();
        // Called last, once this document's script is made, which keeps queued scripts in the
        // order chosen. If another document waits, its "Reading" note replaces this one's outcome.
        nextQueuedImport();
    };
    connect(child, &QProcess::finished, this, [child, output, done](int code, QProcess::ExitStatus status) {
        *output += child->readAllStandardOutput();
        // The exit code means something only after a normal exit; a crash is passed on as -1 so
        // that it cannot pass for 3 or 4.
        done(status == QProcess::NormalExit && code == 0, status == QProcess::NormalExit ? code : -1);
    });
    connect(child, &QProcess::errorOccurred, this, [child, done](QProcess::ProcessError error) {
        // A child that never started sends no finished signal, so it is settled here. Other
        // errors, such as a crash, are left to finished.
        if (error == QProcess::FailedToStart) {
            warn("the document reader did not start: " + child->errorString().toStdString());
            done(false, -1);
        }
    });
    child->start(QIODevice::ReadOnly);
}

void Prompter::cancelImports()
{
    if (!importQueue_.empty()) {
        // Waiting files have no child to count them off, so they are taken off here, while a
        // running child goes through done(). With one being read and two waiting, the count falls
        // from 3 to 1 here and to 0 later.
        importsRunning_ -= int(importQueue_.size());
        importQueue_.clear();
        // When a queued document is being read, its own done() sets the cancelled note.
        if (!queuedReading_)
            setNote(QStringLiteral("The import was cancelled."));
        emit importsRunningChanged();
    }
    for (QProcess* child : findChildren<QProcess*>(QStringLiteral("importChild"), Qt::FindDirectChildrenOnly)) {
        if (child->property("finished").toBool())
            continue;
        // Marked before the kill, because done() tells a cancelled child from a crashed one by
        // this property. The queue is already empty, so done() starts no further document.
        child->setProperty("cancelled", true);
        child->kill();
    }
}

void Prompter::finishImport(const QString& name, const QString& fileName, const std::optional<QString>& text)
{
    // A document that yields nothing but white space counts as unread, so no blank script is
    // added.
    if (text && !text->trimmed().isEmpty()) {
        newScript(name, *text);
        setNote(std::nullopt);
    } else {
        setNote(QStringLiteral("Couldn't read %1.").arg(fileName));
    }
}

}  // namespace teleprompter
