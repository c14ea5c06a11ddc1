/*
 * Keeps the pack catalogue, its list pictures and the installed pack files up to date from an
 * https server and the local folders. A refresh runs as a chain: catalogue fetched, checked on a
 * worker queue, taken on the main thread, pictures read from disk, missing ones fetched, then the
 * update passes for props and face states. Installs go file by file through nextFile and
 * fileArrived, and installs that want the same digest share one download. DownloadWorker writes
 * part files on its own thread and reports back by queued calls. busy_ counts the work under way
 * and must come back to zero.
 */
#include "pipeline/PackStore.h"

#include "facetta/image/PictureFile.h"
#include "facetta/wearables/Pictures.h"
#include "platform/AtomicFile.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace pipeline {

namespace {

// Uses the same byte limit as fetchThumbs, so a picture from disk and one from the network pass
// the same test.
const facetta::image::PictureLimits thumbLimits{16'000'000, 4096, packLimits::thumbBytes};

std::optional<QImage> decodeThumb(const QByteArray& bytes, const std::string& name)
{
    auto img = facetta::image::decodePicture(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                       std::size_t(bytes.size())),
                                             name, nullptr, thumbLimits);
    if (!img)
        return std::nullopt;
    return facetta::pictureFromImg(*img);
}

// Reads under thumbLimits and then goes through decodeThumb, so a cached picture is decoded
// exactly like a fetched one. Runs on the thumb queue and touches no member of the store.
std::optional<QImage> readThumb(const fs::path& file)
{
    auto bytes = facetta::image::readPictureFile(file, file.filename().string(), nullptr, thumbLimits);
    if (!bytes)
        return std::nullopt;
    return decodeThumb(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())),
                       file.filename().string());
}

}  // namespace

// Hashes the file in chunks of 64 KB, so its size doesn't matter for memory. An empty file gives
// the digest of zero bytes, not an empty text; the empty text is kept for failures.
std::string fileSha256(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        // The last read is usually short and sets the stream's fail state, yet its bytes count: a
        // file of 100,000 bytes comes as 65,536 and then 34,464. Hence gcount decides, not the
        // stream's state.
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), std::size_t(in.gcount())) != 1)
            return {};
    }
    // Reaching the end also stops the loop; only bad() tells a real read error from it. Without
    // this test a half-read file would get a digest.
    if (in.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    std::string hex;
    // Two digits and the terminating zero; "%02x" keeps the leading zero, so the byte 10 becomes
    // "0a".
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

namespace {

// Changes ASCII letters only and ignores the locale. The result is the key in downloads_ and the
// name of the part file, so nextFile and fileArrived must both use it.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Only a plain file is ever replaced: a folder or a link at the destination fails the install.
bool clearDestination(const fs::path& file)
{
    std::error_code ec;
    // symlink_status looks at the link itself. Plain status would follow it and report the file it
    // points to as regular.
    const auto st = fs::symlink_status(file, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return true;
    if (st.type() != fs::file_type::regular)
        return false;
    // A failed removal is not reported here; the rename in placeCopy then decides whether the file
    // can be put in place.
    fs::remove(file, ec);
    return true;
}

}  // namespace

// One file fetch: set up on the main thread, run on the download thread.
struct PackStore::FileFetch {
    // Fixed before the start.
    QNetworkRequest request;
    // The exact length the catalogue lists. The worker never writes past it and takes a part of
    // this length as complete.
    std::int64_t size = 0;
    std::string sha256;
    fs::path part;
    // fetchFile sets these three from the store's options, so the worker thread needs no access to
    // options_.
    int silenceMs = 60'000, slowWindowMs = 60'000;
    // At 0 the speed check is off, since no window can hold fewer than 0 bytes.
    std::int64_t slowBytes = 0;
    // Main thread only.
    std::function<void(std::int64_t)> progress;
    // Moved out before it is called, so it runs at most once.
    std::function<void(FetchEnd)> done;
    // Set by whichever comes first, cancelFetch or fetchEnded. A report that arrives later is
    // dropped, which keeps busy_ from being counted down twice.
    bool over = false;
    FetchFailure failure;
    // Both threads.
    std::atomic<bool> cancelled{false};
    // Bytes in the part file, including those of an earlier try.
    std::atomic<std::int64_t> held{0};
    std::atomic<bool> progressPosted{false};
};

// One download of a digest and the installs waiting for it.
struct PackStore::SharedDownload {
    // The digest and size are kept as the first install listed them, so that nextFile can compare
    // later requests. `progress` and `done` get one entry each per waiting install.
    std::shared_ptr<FileFetch> fetch;
    std::string sha256;
    std::int64_t size = 0;
    std::vector<std::function<void(std::int64_t)>> progress;
    std::vector<std::function<void(FetchEnd, FetchFailure)>> done;
};

// One running install, held by its own callbacks.
struct PackStore::Install {
    // A copy, so a new catalogue arriving during the install doesn't change the files it works
    // through.
    Pack pack;
    std::function<void(bool)> done;
    // The file being worked on; everything before it is in place.
    std::size_t index = 0;
    // bytesDone counts whole files only; reportProgress adds the bytes of the current one.
    std::int64_t bytesDone = 0, total = 0;
};

namespace {

using Clock = std::chrono::steady_clock;

// A running digest that can be fed over several reads. After one failed step `ok` stays false
// until reset(), and hex() then gives an empty text.
struct Sha256 {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool ok = false;
    Sha256() { reset(); }
    void reset() { ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1; }
    void add(const char* data, std::size_t n) { ok = ok && EVP_DigestUpdate(ctx.get(), data, n) == 1; }
    // Finishes the digest, so it is asked for once; reset() must come before any further use.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
            return {};
        std::string out;
        char two[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(two, sizeof two, "%02x", digest[i]);
            out += two;
        }
        return out;
    }
};

// Bytes a reply may hold before the download thread reads them: with the thread's own chunks, the
// whole memory a download takes.
constexpr qint64 replyBufferBytes = qint64(1) << 20;
constexpr qint64 chunkBytes = qint64(256) << 10;
// The shortest time between two progress reports that take() posts for one download.
constexpr int progressEveryMs = 100;

}  // namespace

// The download thread's side: its own network access, the part files, the digests and the clocks
// that end a silent or trickling server.
class PackStore::DownloadWorker : public QObject {
public:
    explicit DownloadWorker(PackStore* store)
        : store_(store)
    {
    }

    // Opens the part file, feeds what it already holds to the digest and asks the server only for
    // the rest. The outcome reaches the main thread through end(), except for a cancelled fetch,
    // whose caller cancelFetch has already told.
    void start(std::shared_ptr<FileFetch> fetch)
    {
        // Made here and not in the constructor, which runs on the main thread: a network access
        // manager must be used on the thread it belongs to.
        if (!net_)
            net_ = std::make_unique<QNetworkAccessManager>(this);
        auto job = std::make_shared<Job>();
        job->fetch = std::move(fetch);
        FileFetch& f = *job->fetch;
        if (f.cancelled)
            return;
        job->file = std::make_unique<QFile>(QString::fromStdString(f.part.string()));
        // ReadWrite creates a missing file but keeps an existing one, whereas opening for writing
        // alone would empty it and lose the earlier try.
        if (!job->file->open(QIODevice::ReadWrite))
            return end(job, FetchProblem::disk);
        job->held = job->file->size();
        // A part longer than the listed size can't be the beginning of this file, so the download
        // starts from nothing.
        if (job->held > f.size) {
            job->file->resize(0);
            job->held = 0;
        }
        // What an earlier try left counts towards the digest.
        if (job->held > 0) {
            // The digest must cover the file from its first byte. It can't be stored between runs,
            // so the bytes on disk are read again, with a look at `cancelled` between chunks
            // because the file may be large.
            QByteArray chunk;
            job->file->seek(0);
            while (!job->file->atEnd()) {
                chunk = job->file->read(chunkBytes);
                if (chunk.isEmpty() || f.cancelled)
                    break;
                job->sha.add(chunk.constData(), std::size_t(chunk.size()));
            }
            if (f.cancelled)
                return;
            // New data is appended here; it must follow directly on what the digest has seen.
            job->file->seek(job->held);
        }
        f.held = job->held;
        // A complete part needs no request, only the digest check. This also ends a file of size 0
        // without asking the server.
        if (job->held == f.size)
            return check(job);
        QNetworkRequest r = f.request;
        // With 1000 bytes held the header is "bytes=1000-", which asks for everything from the
        // 1001st byte on.
        if (job->held > 0)
            r.setRawHeader("Range", "bytes=" + QByteArray::number(qint64(job->held)) + "-");
        // The bytes as stored: a compressed answer would not match the catalogue's size.
        r.setRawHeader("Accept-Encoding", "identity");
        r.setTransferTimeout(0);  // the clock below ends a silent server, with its own sentence
        // HTTP/1.1: a reply's read buffer bounds what waits for this thread.
        r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // Remembers where this request began. answered() compares it with Content-Range, and
        // finished() uses it to work out how much this answer brought.
        job->from = job->held;
        job->lastData = job->windowStart = Clock::now();
        QNetworkReply* reply = net_->get(r);
        reply->setReadBufferSize(replyBufferBytes);
        job->reply = reply;
        // The map keeps the job until finished() erases it. The connected handlers hold it too,
        // until the reply is deleted.
        jobs_[reply] = job;
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, job] { answered(job); });
        connect(reply, &QNetworkReply::readyRead, this, [this, job] { take(job); });
        connect(reply, &QNetworkReply::finished, this, [this, job] { finished(job); });
        // A child of the reply, so the two are deleted together.
        job->clock = new QTimer(reply);
        // A quarter of the shorter limit, kept between 10 and 1000 ms. With both limits at 60,000
        // ms the quarter is 15,000 and the clock ticks each second; with 200 ms it ticks every 50.
        job->clock->setInterval(std::clamp(std::min(f.silenceMs, f.slowWindowMs) / 4, 10, 1000));
        connect(job->clock, &QTimer::timeout, this, [this, job] { tick(job); });
        job->clock->start();
    }

    void cancel(const std::shared_ptr<FileFetch>& fetch)
    {
        for (auto& [reply, job] : jobs_)
            if (job->fetch == fetch && job->reply)
                job->reply->abort();
    }

private:
    // The state of one running request, used on the download thread only. Only `fetch` is shared
    // with the main thread, through its atomic members and the fields fixed before the start.
    struct Job {
        std::shared_ptr<FileFetch> fetch;
        std::unique_ptr<QFile> file;
        Sha256 sha;
        // `held` grows with each chunk written; `from` is its value when the request began, set
        // back to 0 when the server sends the whole file.
        std::int64_t held = 0, from = 0;
        QPointer<QNetworkReply> reply;
        QTimer* clock = nullptr;
        // lastData serves the silence check and windowStart the speed check; each is compared in
        // tick().
        Clock::time_point lastData, windowStart, lastProgress;
        std::int64_t windowBytes = 0;
        qint64 expected = -1;  // the answer's own length, when it gives one
        FetchFailure failure;
        // removePart says that the bytes on disk are of no use for resuming; `ended` lets end()
        // report once only.
        bool removePart = false, ended = false;
    };

    // Records the first failure and ignores later ones. It must be stored before abort(), because
    // the abort leads to finished(), which reads it to choose the report.
    void refuse(const std::shared_ptr<Job>& job, FetchProblem problem, bool removePart, int status = 0)
    {
        if (job->failure.problem != FetchProblem::none)
            return;
        job->failure = {problem, status};
        job->removePart = removePart;
        // An error page ends by itself (it is written nowhere); the clock still ends a slow one.
        if (job->reply && problem != FetchProblem::status)
            job->reply->abort();
    }

    // Runs when the headers arrive and settles whether the body continues the part, replaces it or
    // is refused. It must decide before take() writes anything.
    void answered(const std::shared_ptr<Job>& job)
    {
        QNetworkReply* reply = job->reply;
        if (!reply || job->failure.problem != FetchProblem::none)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return;  // a redirect the access manager follows (same host) or refuses
        if (status != 200 && status != 206)
            return refuse(job, FetchProblem::status, false, status);
        const FileFetch& f = *job->fetch;
        if (status == 200 && job->held > 0) {
            // The server sends the whole file again.
            job->file->resize(0);
            job->file->seek(0);
            job->held = job->from = 0;
            job->sha.reset();
        } else if (status == 206) {
            const QByteArray range = reply->rawHeader("Content-Range");
            // A partial answer nobody asked for, or one that begins elsewhere, would be joined at
            // the wrong place. After a request from 1000, "bytes 1000-4999/5000" passes.
            if (job->from == 0 || !range.startsWith("bytes " + QByteArray::number(qint64(job->from)) + "-"))
                return refuse(job, FetchProblem::badRange, true);
            // The number after the slash is the whole file's length and must match the catalogue;
            // "*" means the server doesn't know it.
            if (const auto slash = range.lastIndexOf('/'); slash >= 0 && range.mid(slash + 1) != "*" &&
                                                           range.mid(slash + 1).toLongLong() != f.size)
                return refuse(job, FetchProblem::sizeDiffers, true);
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            job->expected = length.toLongLong();
            // With 1000 of 5000 bytes held, the answer must announce 4000. A mismatch is caught
            // here before any of it is downloaded.
            if (job->expected != f.size - job->held)
                return refuse(job, FetchProblem::sizeDiffers, true);
        }
    }

    // Moves what has arrived from the reply to the part file and the digest. Called for readyRead
    // and once more from finished() for the last bytes.
    void take(const std::shared_ptr<Job>& job)
    {
        QNetworkReply* reply = job->reply;
        if (!reply)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 && status != 206) {
            if (!reply->readAll().isEmpty())  // an error page is written nowhere
                job->lastData = Clock::now();
            return;
        }
        if (job->failure.problem != FetchProblem::none)
            return;
        FileFetch& f = *job->fetch;
        for (;;) {
            // Read in pieces until nothing is left. Emptying the reply's limited buffer is also
            // what lets more data come in.
            const QByteArray chunk = reply->read(chunkBytes);
            if (chunk.isEmpty())
                break;
            // Never more than the catalogue's size: nothing past it is written.
            if (job->held + chunk.size() > f.size)
                return refuse(job, FetchProblem::sizeDiffers, true);
            if (job->file->write(chunk) != chunk.size()) {
                // Cutting back to `held` drops a half-written chunk, which the digest hasn't seen,
                // so a later try can resume from a known length.
                job->file->resize(job->held);  // what was written whole stays
                return refuse(job, FetchProblem::disk, false);
            }
            job->sha.add(chunk.constData(), std::size_t(chunk.size()));
            job->held += chunk.size();
            job->windowBytes += chunk.size();
            job->lastData = Clock::now();
        }
        // Published before the progress report, whose handler reads this value on the main thread.
        f.held = job->held;
        const auto now = Clock::now();
        if (now - job->lastProgress >= std::chrono::milliseconds(progressEveryMs)) {
            job->lastProgress = now;
            postProgress(job->fetch);
        }
    }

    // Ends what the network layer wouldn't end by itself: a cancelled fetch, a silent server, and
    // one that sends steadily but too little.
    void tick(const std::shared_ptr<Job>& job)
    {
        if (!job->reply)
            return;
        const FileFetch& f = *job->fetch;
        const auto now = Clock::now();
        if (f.cancelled) {
            job->reply->abort();
            return;
        }
        if (job->failure.problem != FetchProblem::none) {
            if (now - job->lastData >= std::chrono::milliseconds(f.silenceMs))
                job->reply->abort();
            return;
        }
        if (now - job->lastData >= std::chrono::milliseconds(f.silenceMs))
            return refuse(job, FetchProblem::stalled, false);
        // The speed is judged per window, not over the whole download. With a window of 60,000 ms
        // and slowBytes at 1,000,000, a window with 900,000 bytes ends the download, while one
        // with 1,200,000 starts the next window at zero.
        if (now - job->windowStart >= std::chrono::milliseconds(f.slowWindowMs)) {
            if (job->windowBytes < f.slowBytes)
                return refuse(job, FetchProblem::tooSlow, false);
            job->windowStart = now;
            job->windowBytes = 0;
        }
    }

    // The one place where a request's outcome is decided. The order matters: remaining bytes
    // first, then a recorded failure, then the status, then completeness, and the network error
    // last.
    void finished(const std::shared_ptr<Job>& job)
    {
        QNetworkReply* reply = job->reply;
        jobs_.erase(reply);
        // The reply is deleted later, and its clock must not tick for a finished job until then.
        if (job->clock)
            job->clock->stop();
        reply->deleteLater();
        // Data may still wait in the reply when it finishes. This call can itself record a
        // failure, which is why the failure is looked at only afterwards.
        if (job->failure.problem == FetchProblem::none)
            take(job);
        // cancelFetch has told the caller already; the part file stays as it is.
        if (job->fetch->cancelled)
            return;
        if (job->failure.problem != FetchProblem::none)
            return end(job, job->failure.problem, job->failure.status);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status != 200 && status != 206)
            return end(job, FetchProblem::status, status);
        // A cut answer may still have brought the whole file.
        if (job->held == job->fetch->size)
            return check(job);
        // A redirect that wasn't followed ends with an error too, but is reported with its status,
        // which says more than a connection problem.
        if (reply->error() != QNetworkReply::NoError) {
            if (status >= 300 && status < 400)
                return end(job, FetchProblem::status, status);
            return end(job, FetchProblem::network);
        }
        // Ended before the length it announced: cut. Ended as announced, but short: another file.
        if (job->expected >= 0 && job->held - job->from < job->expected)
            return end(job, FetchProblem::network);
        job->removePart = true;
        end(job, FetchProblem::sizeDiffers);
    }

    // A digest that couldn't be computed is an empty text and can't equal the 64 characters of a
    // checked catalogue, so it counts as a mismatch. The part is removed, since resuming it would
    // give the same result.
    void check(const std::shared_ptr<Job>& job)
    {
        if (job->sha.hex() != job->fetch->sha256) {
            job->removePart = true;
            return end(job, FetchProblem::digest);
        }
        end(job, FetchProblem::none);
    }

    void end(const std::shared_ptr<Job>& job, FetchProblem problem, int status = 0)
    {
        if (job->ended)
            return;
        job->ended = true;
        // Closed before the report is sent, so that buffered bytes are on disk when the main
        // thread links or copies the part.
        if (job->file)
            job->file->close();
        job->file.reset();
        FileFetch& f = *job->fetch;
        // A refused answer goes, and so does an empty part.
        if (problem != FetchProblem::none && (job->removePart || job->held == 0)) {
            std::error_code ec;
            fs::remove(f.part, ec);
        }
        f.held = job->held;
        const FetchFailure failure{problem, status};
        // Queued to the store's thread. The lambda holds the fetch itself, so it stays valid
        // although the job goes; Qt drops the call if the store is destroyed first.
        QMetaObject::invokeMethod(
            store_,
            [store = store_, fetch = job->fetch, failure] {
                store->fetchEnded(fetch, failure.problem == FetchProblem::none ? FetchEnd::done : FetchEnd::failed,
                                  failure);
            },
            Qt::QueuedConnection);
    }

    // At most one progress report per fetch waits for the main thread.
    void postProgress(const std::shared_ptr<FileFetch>& fetch)
    {
        // exchange returns the earlier value: true means a report is already waiting, and it will
        // read the newest `held` when it runs.
        if (fetch->progressPosted.exchange(true))
            return;
        QMetaObject::invokeMethod(
            store_,
            [fetch] {
                // Cleared before the handler runs, so data arriving from now on can post the next
                // report.
                fetch->progressPosted = false;
                if (!fetch->over && fetch->progress)
                    fetch->progress(fetch->held);
            },
            Qt::QueuedConnection);
    }

    // Used only as the target of queued calls; its members belong to the main thread.
    PackStore* store_;
    std::unique_ptr<QNetworkAccessManager> net_;
    std::map<QNetworkReply*, std::shared_ptr<Job>> jobs_;
};

// Starts the download thread and the reading of the cached catalogue, then returns without waiting
// for either. The store is usable at once with an empty catalogue, and catalogChanged tells when
// one is there.
PackStore::PackStore(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , net_(std::make_unique<QNetworkAccessManager>())
    , thumbQueue_(std::make_unique<platform::DispatchQueue>("pack thumbs", platform::QoS::utility))
    , catalogQueue_(std::make_unique<platform::DispatchQueue>("pack catalogue", platform::QoS::utility))
    , downloadThread_(std::make_unique<QThread>())
{
    // The start counts as a refresh for becameActive, so an activation within the first 120
    // seconds asks for nothing.
    lastRefresh_ = now();
    // A private pack server's own authority (a developer's local server).
    if (auto file = platform::envText("QV_PACKS_CA"); file && options_.extraCAs.isEmpty())
        options_.extraCAs = QSslCertificate::fromPath(QString::fromStdString(*file));
    std::error_code ec;
    fs::create_directories(options_.root, ec);
    downloadThread_->setObjectName(QStringLiteral("pack downloads"));
    // Made without a parent, because an object with a parent can't be moved to another thread. The
    // connection to the thread's end deletes it instead.
    worker_ = new DownloadWorker(this);
    worker_->moveToThread(downloadThread_.get());
    connect(downloadThread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    downloadThread_->start(QThread::LowPriority);
    // The cached catalogue, with the pictures already on disk. Read and checked on the
    // worker: a long one must not hold the window at start.
    ++busy_;
    // The worker only carries this pointer along; it is tested on the main thread, where the store
    // is destroyed. The answer is therefore posted to the application object, not to the store.
    QPointer<PackStore> self(this);
    catalogQueue_->async([self, file = options_.root / "catalog.json"] {
        std::optional<PackCatalog> cached;
        if (std::ifstream in(file, std::ios::binary); in) {
            std::string text;
            // One byte more than the limit: a file that is too large fills it, and readPackCatalog
            // then refuses the text by its length. The second resize cuts the text to what was
            // read.
            text.resize(packLimits::catalogBytes + 1);
            in.read(text.data(), std::streamsize(text.size()));
            text.resize(std::size_t(in.gcount()));
            cached = readPackCatalog(text);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cached = std::move(cached)]() mutable {
                if (!self)
                    return;
                --self->busy_;
                // A catalogue the server sent meanwhile is the newer one.
                if (cached && !self->fromServer_) {
                    // An unchanged `fromServer_` means this is still the only catalogue. Listed
                    // pictures are read from disk, but nothing is pruned or downloaded on the word
                    // of a cached copy.
                    self->setCatalog(std::move(cached->packs));
                    // Its pictures already on disk show before (and without) a fetch.
                    self->loadThumbs(self->catalog_, ++self->thumbRun_, false);
                }
            },
            Qt::QueuedConnection);
    });
    // A plain QCoreApplication, as in a program without windows, has no application state, so the
    // cast fails and nothing is connected.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                becameActive();
        });
    // Runs from the event loop, after the creator has had the chance to connect to the signals.
    if (options_.refreshAtStart)
        QTimer::singleShot(0, this, [this] { refresh(); });
}

PackStore::~PackStore()
{
    // Downloads stop with their thread (what arrived stays for the next time).
    for (auto& [key, d] : downloads_)
        d->fetch->cancelled = true;
    // quit() ends the thread's event loop and wait() blocks until it has; after that no handler of
    // the worker runs.
    downloadThread_->quit();
    downloadThread_->wait();
    // Replies go with the manager; their handlers hold this store and must not run.
    for (QNetworkReply* r : net_->findChildren<QNetworkReply*>()) {
        // Disconnected before the abort, because aborting emits finished(), whose handler would
        // use the store in the middle of its destruction.
        r->disconnect(this);
        r->abort();
    }
    thumbQueue_.reset();
    catalogQueue_.reset();
}

// ---------------------------------------------------------------------------- catalogue

std::vector<Pack> PackStore::packsOfKind(const std::string& kind) const
{
    // Packs of kind "face_states" are listed with the faces; asking for "face_states" itself gives
    // only those.
    std::vector<Pack> out;
    for (const auto& p : catalog_)
        if (p.kind == kind || (kind == "face" && p.kind == "face_states"))
            out.push_back(p);
    return out;
}

// The pointer leads into catalog_ and is valid only until the next setCatalog; copy the pack to
// keep it longer.
const Pack* PackStore::find(const std::string& id) const
{
    const auto at = byId_.find(id);
    return at == byId_.end() ? nullptr : &catalog_[at->second];
}

// Accepts only an https address with a host, a path ending in `suffix`, and neither query nor
// fragment. The suffix's closing slash matters, because under() appends paths without adding one.
std::optional<QUrl> PackStore::checkedBase(const QString& text, QLatin1String suffix)
{
    const QUrl base(text, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty() ||
        !base.path().endsWith(suffix) || base.hasQuery() || base.hasFragment())
        return std::nullopt;
    return base;
}

// Joins the decoded paths, so "/packs/" and "faces/face_fox.png" give "/packs/faces/face_fox.png".
// In decoded mode "?", "#" and "%" in a file name are characters of the path and can't begin a
// query or an escape.
QUrl PackStore::under(const QUrl& base, const std::string& path)
{
    QUrl url = base;
    url.setPath(base.path(QUrl::FullyDecoded) + QString::fromStdString(path), QUrl::DecodedMode);
    return url;
}

// Asked anew for each request, so a changed address counts from the next one on. No address, or
// one that fails the check, gives nullopt.
std::optional<QUrl> PackStore::baseAddress() const
{
    if (!options_.base)
        return std::nullopt;
    return checkedBase(options_.base(), QLatin1String("/packs/"));
}

std::optional<QUrl> PackStore::address(const std::string& path) const
{
    auto base = baseAddress();
    if (!base)
        return std::nullopt;
    return under(*base, path);
}

// The settings shared by all requests: redirects only within the same origin, no cache in either
// direction, and the server's certificate verified. The worker later replaces the time-out for
// pack files with its own clock.
QNetworkRequest PackStore::request(const QUrl& url) const
{
    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setTransferTimeout(options_.timeoutMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!options_.extraCAs.isEmpty())
        tls.addCaCertificates(options_.extraCAs);
    r.setSslConfiguration(tls);
    return r;
}

double PackStore::now() const
{
    if (options_.clock)
        return options_.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps quick window switching from asking the server each time: after a refresh at 1000 s, an
// activation at 1120 s does nothing and one at 1121 s asks.
void PackStore::becameActive()
{
    if (now() - lastRefresh_ > 120.0)
        refresh();
}

void PackStore::askAgain()
{
    if (lastFetchFailed_ && !refreshing_)
        refresh();
}

void PackStore::refresh()
{
    lastRefresh_ = now();
    refreshing_ = true;
    auto url = address("catalog.json");
    if (!url) {
        emit refreshed();
        return;
    }
    fetchSmall(*url, packLimits::catalogBytes,
               [this](std::optional<QByteArray> body, bool tooLarge) { refreshEnded(std::move(body), tooLarge); });
}

// Collects a small answer in memory and calls `done` once, from finished(). The size is checked
// against the announced length, during the transfer and at the end, because a server may announce
// nothing or something else.
void PackStore::fetchSmall(const QUrl& url, std::size_t limit,
                           std::function<void(std::optional<QByteArray>, bool)> done)
{
    ++busy_;
    QNetworkReply* reply = net_->get(request(url));
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    // The whole request ends after the time-out, trickling or not.
    QTimer::singleShot(options_.timeoutMs, reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge, limit] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > qint64(limit)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLarge, limit] {
        body->append(reply->readAll());
        if (body->size() > qsizetype(limit)) {
            *tooLarge = true;
            body->clear();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLarge, limit, done = std::move(done)] {
        reply->deleteLater();
        --busy_;
        if (!*tooLarge)
            body->append(reply->readAll());
        // Bytes that came with the end of the reply were added just above and haven't been
        // measured yet.
        if (body->size() > qsizetype(limit))
            *tooLarge = true;
        if (*tooLarge || reply->error() != QNetworkReply::NoError ||
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return done(std::nullopt, *tooLarge);
        done(std::move(*body), false);
    });
}

// Sorts the fetch into three outcomes: refused with a sentence, silently failed, or passed to the
// catalogue queue for checking. `refuse` captures the store directly, so queued work may call it
// only after testing `self`.
void PackStore::refreshEnded(std::optional<QByteArray> body, bool tooLarge)
{
    refreshing_ = false;
    // Only a fetch that brought nothing lets askAgain try again; a catalogue that is too large or
    // fails its check would be the same next time.
    lastFetchFailed_ = !body && !tooLarge;
    auto refuse = [this](const QString& sentence) {
        catalogProblem_ = sentence;
        platform::log(platform::Category::platform, platform::Level::warning, sentence.toStdString());
        emit catalogRefused(sentence);
        emit refreshed();
    };
    if (tooLarge)
        return refuse(QStringLiteral("The pack catalogue is larger than 16 MB."));
    if (!body) {
        emit refreshed();  // silent: the cached catalogue stays
        return;
    }
    // Checked, and cached when taken, on the worker.
    ++busy_;
    QPointer<PackStore> self(this);
    catalogQueue_->async([self, refuse, body = std::move(*body), file = options_.root / "catalog.json"] {
        std::string problem;
        auto catalog = readPackCatalog(std::string_view(body.constData(), std::size_t(body.size())), &problem);
        // The received bytes are stored, not a rewritten form, and only after passing the check. A
        // bad answer therefore never replaces the cached catalogue.
        if (catalog)
            platform::writeFileAtomically(file, std::string_view(body.constData(), std::size_t(body.size())));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, refuse, catalog = std::move(catalog), problem]() mutable {
                if (!self)
                    return;
                --self->busy_;
                if (!catalog)
                    return refuse(QString::fromStdString(problem));
                self->catalogProblem_.clear();
                self->takeCatalog(std::move(catalog->packs));
                emit self->refreshed();
            },
            Qt::QueuedConnection);
    });
}

// Replaces the catalogue and everything derived from it. byId_ holds positions in catalog_, so the
// two must change together.
void PackStore::setCatalog(std::vector<Pack> packs)
{
    // Compared before the move; an equal catalogue sends no signal, and views needn't rebuild.
    const bool changed = packs != catalog_;
    catalog_ = std::move(packs);
    byId_.clear();
    byId_.reserve(catalog_.size());
    // emplace leaves an existing entry alone, so with a repeated id find() gives the first pack.
    for (std::size_t i = 0; i < catalog_.size(); ++i)
        byId_.emplace(catalog_[i].id, i);
    installedCache_.clear();
    if (changed)
        emit catalogChanged();
}

// Runs for a server's catalogue only. Raising thumbRun_ makes picture loads begun for an earlier
// catalogue stop at their next step.
void PackStore::takeCatalog(std::vector<Pack> packs)
{
    fromServer_ = true;
    setCatalog(std::move(packs));
    std::set<std::string> ids;
    for (const auto& p : catalog_)
        ids.insert(p.id);
    pruneThumbs(ids);
    loadThumbs(catalog_, ++thumbRun_);
}

// Removes cached pictures of packs that are no longer listed, from disk and from thumbs_. An empty
// catalogue removes nothing.
void PackStore::pruneThumbs(const std::set<std::string>& ids)
{
    if (ids.empty())
        return;
    std::error_code ec;
    bool dropped = false;
    for (fs::directory_iterator it(options_.root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "thumb_" and ".jpg" take 10 characters together. "thumb_fox.jpg" has 13, so the id is
        // the 3 characters from position 6, "fox".
        if (name.size() < 10 || name.rfind("thumb_", 0) != 0 || name.substr(name.size() - 4) != ".jpg")
            continue;
        const std::string id = name.substr(6, name.size() - 10);
        if (ids.count(id))
            continue;
        std::error_code gone;
        fs::remove(it->path(), gone);
        // The erase stands first so that it always runs; with the operands swapped it would be
        // skipped after the first hit.
        dropped = thumbs_.erase(id) > 0 || dropped;
    }
    if (dropped)
        emit thumbsChanged();
}

// The pictures on disk are decoded on the worker, all at once; the missing ones are then fetched
// one after another in catalogue order.
void PackStore::loadThumbs(std::vector<Pack> packs, std::uint64_t generation, bool fetched)
{
    std::vector<std::pair<std::string, fs::path>> wanted;
    for (const auto& p : packs)
        if (p.thumb && !thumbs_.count(p.id))
            wanted.emplace_back(p.id, options_.root / ("thumb_" + p.id + ".jpg"));
    if (wanted.empty() && !fetched)
        return;
    // No picture is missing from memory, so the chain goes straight to its last step, the update
    // passes.
    if (wanted.empty()) {
        upgradePropsToVideo();
        updateFaceStates();
        return;
    }
    ++busy_;
    QPointer<PackStore> self(this);
    thumbQueue_->async([self, wanted = std::move(wanted), packs = std::move(packs), generation, fetched]() mutable {
        auto read = std::make_shared<std::map<std::string, QImage>>();
        for (const auto& [id, file] : wanted) {
            std::error_code ec;
            if (fs::exists(file, ec))
                if (auto picture = readThumb(file))
                    (*read)[id] = std::move(*picture);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, read, packs = std::move(packs), generation, fetched]() mutable {
                if (!self)
                    return;
                --self->busy_;
                // A newer run has begun and does the whole work itself; going on here would fetch
                // pictures for an outdated list.
                if (generation != self->thumbRun_)
                    return;
                bool any = false;
                for (auto& [id, picture] : *read)
                    if (!self->thumbs_.count(id)) {
                        self->thumbs_[id] = std::move(picture);
                        any = true;
                    }
                if (any)
                    emit self->thumbsChanged();
                if (fetched)
                    self->fetchThumbs(std::move(packs), 0, generation);
            },
            Qt::QueuedConnection);
    });
}

// Handles one picture per call and calls itself for the next from the reply's end, so at most one
// picture request per run is open. A picture that fails is skipped, and the update passes run
// after the last one.
void PackStore::fetchThumbs(std::vector<Pack> packs, std::size_t next, std::uint64_t generation)
{
    while (next < packs.size() && (!packs[next].thumb || thumbs_.count(packs[next].id)))
        ++next;
    if (next >= packs.size()) {
        upgradePropsToVideo();
        updateFaceStates();
        return;
    }
    const Pack pack = packs[next];
    auto url = address(*pack.thumb);
    if (!url)
        return fetchThumbs(std::move(packs), next + 1, generation);
    ++busy_;
    QNetworkReply* reply = net_->get(request(*url));
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        body->append(reply->readAll());
        if (body->size() > qsizetype(packLimits::thumbBytes))
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, body, pack, packs = std::move(packs), next, generation]() mutable {
                reply->deleteLater();
                --busy_;
                if (generation != thumbRun_)
                    return;
                // On success the picture is decoded first and only then written, so a file that
                // can't be decoded never reaches the cache folder.
                body->append(reply->readAll());
                if (reply->error() == QNetworkReply::NoError &&
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                    body->size() <= qsizetype(packLimits::thumbBytes))
                    if (auto picture = decodeThumb(*body, pack.id)) {
                        platform::writeFileAtomically(options_.root / ("thumb_" + pack.id + ".jpg"),
                                                      std::string_view(body->constData(), body->size()));
                        thumbs_[pack.id] = std::move(*picture);
                        emit thumbsChanged();
                    }
                fetchThumbs(std::move(packs), next + 1, generation);
            });
}

// ---------------------------------------------------------------------------- folders

fs::path PackStore::folder(const std::string& name) const
{
    fs::path p = options_.root / name;
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}

// Faces and face states share a folder, and each kind not named here goes to the props.
fs::path PackStore::kindFolder(const std::string& kind) const
{
    if (kind == "background")
        return options_.backgrounds;
    if (kind == "visitor")
        return folder("visitors");
    if (kind == "torso")
        return folder("torsos");
    if (kind == "face" || kind == "face_states")
        return folder("faces");
    return folder("props");
}

fs::path PackStore::destination(const Pack& pack, const PackFile& file) const
{
    return kindFolder(pack.kind) / installedName(file);
}

// For most kinds a file of the right name is enough. Face states compare the size too, so a file
// replaced on the server under the same name counts as missing and is fetched again.
bool PackStore::isInstalled(const Pack& pack, const PackFile& file) const
{
    std::error_code ec;
    const fs::path at = destination(pack, file);
    if (!fs::exists(at, ec))
        return false;
    if (pack.kind != "face_states")
        return true;
    const auto size = fs::file_size(at, ec);
    return !ec && std::int64_t(size) == file.size;
}

// Adding, removing or renaming an entry changes a folder's time, which is how packInstalled
// notices changes made outside the store. An unreadable folder gives the smallest time.
fs::file_time_type PackStore::folderStamp(const std::string& kind) const
{
    std::error_code ec;
    const auto stamp = fs::last_write_time(kindFolder(kind), ec);
    return ec ? fs::file_time_type::min() : stamp;
}

// True when either form of the pack, current or earlier, is complete. The answer is remembered
// with the folder's time, which saves looking up each file again.
bool PackStore::packInstalled(const Pack& pack) const
{
    const auto stamp = folderStamp(pack.kind);
    if (auto known = installedCache_.find(pack.id);
        known != installedCache_.end() && known->second.folderStamp == stamp)
        return known->second.installed;
    auto all = [&](const std::vector<PackFile>& files) {
        // An empty list would otherwise pass the loop and make a pack without files, or without an
        // earlier form, look installed.
        if (files.empty())
            return false;
        for (const auto& f : files)
            if (!isInstalled(pack, f))
                return false;
        return true;
    };
    const bool installed = all(pack.files) || all(pack.oldFiles);
    // Only the catalogue's own packs are remembered: their content changes only with it.
    if (const Pack* listed = find(pack.id); listed && *listed == pack)
        installedCache_[pack.id] = {installed, stamp};
    return installed;
}

void PackStore::raiseInstalledVersion()
{
    ++installedVersion_;
    installedCache_.clear();
    emit installedVersionChanged();
}

// ---------------------------------------------------------------------------- installing

void PackStore::install(const Pack& pack, std::function<void(bool)> done)
{
    if (progress_.count(pack.id))
        return;
    progress_[pack.id] = 0.0;
    emit progressChanged();
    auto job = std::make_shared<Install>();
    job->pack = pack;
    job->done = std::move(done);
    for (const auto& f : pack.files)
        job->total += f.size;
    ++busy_;
    // The first step waits for the event loop, so `done` can't run before install() has returned,
    // even when nothing needs downloading.
    QTimer::singleShot(0, this, [this, job] { nextFile(job); });
}

void PackStore::reportProgress(const Install& job, std::int64_t fileBytes)
{
    auto it = progress_.find(job.pack.id);
    if (it == progress_.end())
        return;
    // With 10 of 40 bytes in finished files and 15 of the current one, this gives 25 / 40 = 0.625.
    // The lower bound of 1 avoids dividing by zero for a pack of empty files.
    it->second = double(job.bytesDone + fileBytes) / double(std::max<std::int64_t>(job.total, 1));
    emit progressChanged();
}

// Builds the sentence shown for a failed install. `kept` is added only for the two endings where
// the worker leaves the part file for resuming and the server itself was the cause.
QString PackStore::failureSentence(const QString& title, const FetchFailure& failure)
{
    const QString kept = QStringLiteral(" What arrived is kept, and the download goes on from there next time.");
    switch (failure.problem) {
    case FetchProblem::none:
    case FetchProblem::network:
        return QStringLiteral("Couldn't download ") + title +
               QStringLiteral(". Check your internet connection and try again.");
    case FetchProblem::address:
        return QStringLiteral("Couldn't download ") + title +
               QStringLiteral(": the pack server's address is not a secure (https) address ending in \"/packs/\".");
    case FetchProblem::stalled:
        return QStringLiteral("Couldn't download ") + title + QStringLiteral(": the pack server stopped sending.") +
               kept;
    case FetchProblem::tooSlow:
        return QStringLiteral("Couldn't download ") + title + QStringLiteral(": the pack server sent it too slowly.") +
               kept;
    case FetchProblem::status:
        return QStringLiteral("Couldn't download ") + title +
               QStringLiteral(": the pack server answered with status %1.").arg(failure.status);
    case FetchProblem::badRange:
        return QStringLiteral("Couldn't download ") + title +
               QStringLiteral(": the pack server didn't send the part that was asked for. The download starts "
                              "afresh next time.");
    case FetchProblem::sizeDiffers:
        return QStringLiteral("Couldn't install ") + title +
               QStringLiteral(": the pack server sent a file of another size than its catalogue lists.");
    case FetchProblem::digest:
        return QStringLiteral("Couldn't install ") + title +
               QStringLiteral(": a downloaded file doesn't match its checksum in the pack catalogue, so it was "
                              "not used.");
    case FetchProblem::disk:
        return QStringLiteral("Couldn't download ") + title +
               QStringLiteral(": the download couldn't be saved. Is the disk full?");
    case FetchProblem::place:
        return QStringLiteral("Couldn't install ") + title +
               QStringLiteral(": a downloaded file couldn't be put in its folder.");
    }
    return {};
}

// Prepares a fetch and hands it to the download thread. `done` never runs before this returns,
// since each path to it goes through the event loop; nextFile relies on that to store the handle
// first.
std::shared_ptr<PackStore::FileFetch> PackStore::fetchFile(const QUrl& url, std::int64_t size,
                                                           const std::string& sha256, const fs::path& part,
                                                           std::function<void(std::int64_t)> progress,
                                                           std::function<void(FetchEnd)> done)
{
    auto fetch = std::make_shared<FileFetch>();
    fetch->request = request(url);
    fetch->size = size;
    fetch->sha256 = sha256;
    fetch->part = part;
    fetch->silenceMs = options_.timeoutMs;
    fetch->slowWindowMs = options_.slowWindowMs;
    fetch->slowBytes = options_.slowBytes;
    fetch->progress = std::move(progress);
    fetch->done = std::move(done);
    ++busy_;
    std::error_code ec;
    fs::create_directories(part.parent_path(), ec);
    // Only a plain file is ever appended to.
    const auto type = fs::symlink_status(part, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
        // Told after the caller has its handle.
        QTimer::singleShot(0, this, [this, fetch] { fetchEnded(fetch, FetchEnd::failed, {FetchProblem::disk}); });
        return fetch;
    }
    QMetaObject::invokeMethod(worker_, [worker = worker_, fetch] { worker->start(fetch); }, Qt::QueuedConnection);
    return fetch;
}

// Ends a fetch for its caller at once and calls `done` before returning. The worker is only told,
// and may still be reading or writing for a moment.
void PackStore::cancelFetch(const std::shared_ptr<FileFetch>& fetch)
{
    if (!fetch || fetch->over)
        return;
    // Set before anything else, so a result already queued by the worker is ignored by fetchEnded,
    // and a second cancel does nothing.
    fetch->over = true;
    fetch->cancelled = true;
    --busy_;
    // What arrived stays, to be resumed.
    QMetaObject::invokeMethod(worker_, [worker = worker_, fetch] { worker->cancel(fetch); }, Qt::QueuedConnection);
    if (auto done = std::move(fetch->done))
        done(FetchEnd::cancelled);
}

PackStore::FetchFailure PackStore::fetchFailure(const std::shared_ptr<FileFetch>& fetch)
{
    return fetch ? fetch->failure : FetchFailure{};
}

// The worker's result on the main thread. The failure is stored before `done` runs, because that
// callback reads it through fetchFailure.
void PackStore::fetchEnded(const std::shared_ptr<FileFetch>& fetch, FetchEnd end, FetchFailure failure)
{
    if (fetch->over)
        return;
    fetch->over = true;
    fetch->failure = failure;
    --busy_;
    // The worker limits how often it reports, so the last bytes may not have been shown yet; this
    // brings the progress to the full size.
    if (fetch->progress && end == FetchEnd::done)
        fetch->progress(fetch->held);
    if (auto done = std::move(fetch->done))
        done(end);
}

namespace {

// The checked part is linked (or copied) to its destination; the part itself goes once every install
// waiting for it has its copy.
bool placeCopy(const fs::path& part, const fs::path& to)
{
    std::error_code ec;
    // The copy is made under another name in the same folder and then renamed, so a half-written
    // file never appears under the real one. Being in the same folder keeps the rename on one file
    // system.
    const fs::path beside = to.parent_path() / (".adding-" + to.filename().string());
    fs::remove(beside, ec);
    fs::create_hard_link(part, beside, ec);
    if (ec) {
        // Hard links fail between file systems and where they aren't supported; a real copy takes
        // over, and the first error must not count.
        ec.clear();
        fs::copy_file(part, beside, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec)
        fs::rename(beside, to, ec);
    if (ec) {
        std::error_code gone;
        fs::remove(beside, gone);
        return false;
    }
    return true;
}

}  // namespace

// Skips the files already in place and starts or joins the download of the next one; fileArrived
// comes back here until none is left. Skipped files count as done, so the progress covers the
// whole pack.
void PackStore::nextFile(const std::shared_ptr<Install>& job)
{
    const auto& files = job->pack.files;
    while (job->index < files.size() && isInstalled(job->pack, files[job->index])) {
        job->bytesDone += files[job->index].size;
        ++job->index;
    }
    if (job->index >= files.size())
        return finishInstall(job, {});
    const PackFile& file = files[job->index];
    auto url = address(file.path);
    if (!url)
        return finishInstall(job, {FetchProblem::address});
    QPointer<PackStore> self(this);
    auto progress = [this, job](std::int64_t bytes) { reportProgress(*job, bytes); };
    auto arrived = [this, job](FetchEnd end, FetchFailure failure) { fileArrived(job, end, failure); };
    // One download per digest, whichever packs want the file.
    const std::string key = lower(file.sha256);
    if (auto running = downloads_.find(key); running != downloads_.end()) {
        SharedDownload& d = *running->second;
        if (d.sha256 != file.sha256 || d.size != file.size) {
            // The catalogue names one file twice, with another size or spelling of its digest.
            const FetchProblem p = d.size != file.size ? FetchProblem::sizeDiffers : FetchProblem::digest;
            QTimer::singleShot(0, this, [arrived, p] { arrived(FetchEnd::failed, {p}); });
            return;
        }
        d.progress.push_back(std::move(progress));
        d.done.push_back(std::move(arrived));
        // A joining install begins at what the shared download already holds, without waiting for
        // its next report.
        reportProgress(*job, d.fetch->held);
        return;
    }
    auto d = std::make_shared<SharedDownload>();
    d->sha256 = file.sha256;
    d->size = file.size;
    d->progress.push_back(std::move(progress));
    d->done.push_back(std::move(arrived));
    downloads_[key] = d;
    // What an interrupted try left is kept under the file's digest and asked for from where it ends.
    d->fetch = fetchFile(
        *url, file.size, file.sha256, folder("Downloads") / (key + ".part"),
        [d](std::int64_t bytes) {
            for (const auto& p : d->progress)
                p(bytes);
        },
        [this, key](FetchEnd end) {
            // The map entry carries the fetch whose failure is read here; downloadEnded removes it
            // afterwards.
            auto at = downloads_.find(key);
            if (at != downloads_.end())
                downloadEnded(key, end, fetchFailure(at->second->fetch));
        });
}

// Tells each waiting install, then removes the part file. The entry is erased before the
// callbacks, because one of them may go on to a file with the same digest and must be able to
// begin a new download.
void PackStore::downloadEnded(const std::string& key, FetchEnd end, FetchFailure failure)
{
    const auto d = downloads_.at(key);
    downloads_.erase(key);
    for (const auto& done : d->done)
        done(end, failure);
    // Every waiting install has its copy; the part goes unless a new download of it began meanwhile.
    if (end == FetchEnd::done && !downloads_.count(key)) {
        std::error_code ec;
        fs::remove(d->fetch->part, ec);
    }
}

// Puts the finished part in place for one install and goes on to its next file. The part itself is
// left alone, since other installs may still need it.
void PackStore::fileArrived(const std::shared_ptr<Install>& job, FetchEnd end, FetchFailure failure)
{
    if (end != FetchEnd::done)
        return finishInstall(job, failure.problem == FetchProblem::none ? FetchFailure{FetchProblem::network}
                                                                        : failure);
    const PackFile& file = job->pack.files[job->index];
    // Must build the same name as nextFile, as this is the file the worker wrote.
    const fs::path partPath = folder("Downloads") / (lower(file.sha256) + ".part");
    const fs::path to = destination(job->pack, file);
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!clearDestination(to) || !placeCopy(partPath, to))
        return finishInstall(job, {FetchProblem::place});
    job->bytesDone += file.size;
    // Moved on before the report, so the finished file counts through bytesDone and the report
    // adds 0 for the next one.
    ++job->index;
    reportProgress(*job, 0);
    nextFile(job);
}

// Every install that was started ends here, well or not. The pack leaves progress_ before any
// signal or callback, so `done` may start the same pack again.
void PackStore::finishInstall(const std::shared_ptr<Install>& job, FetchFailure failure)
{
    const bool ok = failure.problem == FetchProblem::none;
    --busy_;
    progress_.erase(job->pack.id);
    installedCache_.clear();
    if (ok) {
        ++installedVersion_;
    } else {
        failure_ = failureSentence(QString::fromStdString(job->pack.title), failure);
        emit failureChanged();
    }
    emit progressChanged();
    if (ok)
        emit installedVersionChanged();
    if (job->done)
        job->done(ok);
}

// ---------------------------------------------------------------------------- update passes

void PackStore::upgradePropsToVideo()
{
    if (upgrading_)
        return;
    for (const auto& pack : catalog_) {
        if (pack.kind != "prop" || pack.oldFiles.empty())
            continue;
        // A pack without current files never counts as new; `newPresent` starts false for it.
        bool oldPresent = true, newPresent = !pack.files.empty();
        for (const auto& f : pack.oldFiles)
            oldPresent = oldPresent && isInstalled(pack, f);
        if (!oldPresent)
            continue;
        for (const auto& f : pack.files)
            newPresent = newPresent && isInstalled(pack, f);
        if (newPresent)
            continue;
        // A pack already installing would never call back: the pass waits for the next fetch.
        if (installing(pack.id))
            return;
        upgrading_ = true;
        QPointer<PackStore> self(this);
        install(pack, [self, pack](bool ok) {
            if (self)
                self->finishUpgrade(pack, ok);
        });
        return;
    }
}

// Removes the earlier form's pictures once the new files are in place. After a failure they stay,
// so the prop remains usable, and the pass stops until the next run.
void PackStore::finishUpgrade(const Pack& pack, bool ok)
{
    upgrading_ = false;
    if (!ok)
        return;
    for (const auto& f : pack.oldFiles) {
        // Only files ending in ".png" are removed; others of the earlier form stay where they are.
        const std::string name = installedName(f);
        if (name.size() < 4 || name.substr(name.size() - 4) != ".png")
            continue;
        const fs::path at = destination(pack, f);
        std::error_code ec;
        if (fs::symlink_status(at, ec).type() == fs::file_type::regular)
            fs::remove(at, ec);
    }
    raiseInstalledVersion();
    // The pack just handled is skipped this time, because its current files are now present.
    upgradePropsToVideo();
}

// Completes face states that are partly there. A file that exists with another size counts for
// `some` but not for `all`, so a changed set is fetched again, while a set with no file on disk
// isn't installed unasked.
void PackStore::updateFaceStates()
{
    for (const auto& pack : catalog_) {
        if (pack.kind != "face_states")
            continue;
        bool all = true, some = false;
        for (const auto& f : pack.files) {
            all = all && isInstalled(pack, f);
            std::error_code ec;
            some = some || fs::exists(destination(pack, f), ec);
        }
        if (!all && some)
            install(pack, [](bool) {});
    }
}

// Runs the event loop until busy_ is 0 or the time is up, and says which. It waits in steps of at
// most 20 ms so that the deadline is looked at regularly. Handlers run during the call, so the
// store may have changed afterwards.
bool PackStore::waitIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (busy_ > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return busy_ == 0;
}

// ---------------------------------------------------------------------------- the scenes' view

std::vector<ScenePacks::Pack> PackStoreScenePacks::catalog() const
{
    std::vector<ScenePacks::Pack> out;
    auto files = [](const std::vector<PackFile>& list) {
        std::vector<ScenePacks::File> fs;
        for (const auto& f : list)
            fs.push_back({f.path, f.size});
        return fs;
    };
    for (const auto& p : store_.catalog())
        out.push_back({p.id, p.kind, p.title, files(p.files), files(p.oldFiles)});
    return out;
}

void PackStoreScenePacks::install(const std::string& packId, std::function<void(bool)> done)
{
    // An id that isn't in the catalogue starts nothing, and `done` isn't called.
    if (const pipeline::Pack* pack = store_.find(packId))
        store_.install(*pack, std::move(done));
}

// Counts the current files only, not the earlier form. The SI format uses steps of 1000, so
// 1,500,000 bytes read "1.5 MB" in an English locale.
QString packSizeText(const pipeline::Pack& pack)
{
    return QLocale().formattedDataSize(qint64(totalSize(pack.files)), 1, QLocale::DataSizeSIFormat);
}

}  // namespace pipeline
