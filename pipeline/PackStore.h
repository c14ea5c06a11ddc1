#pragma once
// The content-pack store: the catalogue the pack server publishes (cached as "catalog.json" in the
// pack root so it shows at once at the next start), a list picture per pack, the folders packs
// install into, installing a pack file by file with its size and SHA-256 checked, and the two update
// passes that run after every catalogue fetch.
//
//   PackStore store({root, backgrounds, [] { return base; }});   // reads the cache, fetches
//   connect(&store, &PackStore::catalogChanged, ...);           // store.catalog()
//   store.install(pack, [](bool ok) { ... });                   // progress() while it runs
//
// Every address is the base address (https, its path ending "/packs/") plus a path of the catalogue;
// redirects are followed only on the same host. A catalogue that names anything outside the pack
// folders, or is too large, too deep or too long, is refused whole with a sentence (`catalogRefused`).
//
// Main thread: every field and operation. The catalogue is read and written, cached list pictures
// decoded, on a worker; files download on their own thread, straight to disk in bounded memory,
// their digest worked out as they arrive. One download per digest serves every pack that needs the
// file; what arrived stays in "Downloads/<sha256>.part" after a cut or a stall and is asked for from
// where it ends the next time.
// Published fields: a getter and a `…Changed` signal each.

#include "pipeline/PackCatalog.h"
#include "pipeline/SceneHost.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QThread;

namespace platform {
class DispatchQueue;
}

namespace pipeline {

class PackStore : public QObject {
    Q_OBJECT
public:
    using Catalog = PackCatalog;

    struct Options {
        std::filesystem::path root;         // "Packs" in the data folder
        std::filesystem::path backgrounds;  // the background list's own folder
        std::function<QString()> base;      // the server's base address, read at every request
        QList<QSslCertificate> extraCAs;    // trusted besides the system's (a test's own authority)
        int timeoutMs = 60'000;             // the catalogue's time-out; a download's longest silence
        // A download that brings fewer than `slowBytes` in any `slowWindowMs` ends (a trickling server).
        int slowWindowMs = 60'000;
        std::int64_t slowBytes = 64 * 1024;
        bool refreshAtStart = true;
        std::function<double()> clock;  // monotonic seconds; empty: the steady clock
    };

    explicit PackStore(Options options, QObject* parent = nullptr);
    ~PackStore() override;

    // ------------------------------------------------------------------ published
    const std::vector<Pack>& catalog() const { return catalog_; }
    const std::map<std::string, double>& progress() const { return progress_; }
    const std::map<std::string, QImage>& thumbs() const { return thumbs_; }
    int installedVersion() const { return installedVersion_; }
    // The sentence of the last failed install; never cleared.
    const QString& failure() const { return failure_; }
    // Why the last catalogue the server sent was refused; empty when it was taken.
    const QString& catalogProblem() const { return catalogProblem_; }

    const std::filesystem::path& root() const { return options_.root; }
    bool upgrading() const { return upgrading_; }

    // ------------------------------------------------------------------ catalogue
    // The packs of `kind` in catalogue order; "face" also gives the "face_states" packs.
    std::vector<Pack> packsOfKind(const std::string& kind) const;
    // The catalogue's pack of that id (the first, should the server list one twice); by its index.
    const Pack* find(const std::string& id) const;
    // Fetches the catalogue; failures are silent (the cached catalogue stays).
    void refresh();
    // The application became active: a fetch when the last one started more than 120 s ago.
    void becameActive();
    // A tab with packs is shown: a fetch when the last one could not reach the server.
    void askAgain();
    // The base address, or none when the setting is not an https address ending "/packs/".
    std::optional<QUrl> baseAddress() const;
    // The base address + `path`, each character of the path taken literally.
    std::optional<QUrl> address(const std::string& path) const;

    // ------------------------------------------------------------------ folders and the installed test
    std::filesystem::path folder(const std::string& name) const;  // root + name, made when missing
    std::filesystem::path facesFolder() const { return folder("faces"); }
    std::filesystem::path propsFolder() const { return folder("props"); }
    std::filesystem::path visitorsFolder() const { return folder("visitors"); }
    std::filesystem::path torsosFolder() const { return folder("torsos"); }
    // The folder of a pack kind (backgrounds: the background list's folder, not made here).
    std::filesystem::path kindFolder(const std::string& kind) const;
    std::filesystem::path destination(const Pack& pack, const PackFile& file) const;
    // Something is at the file's destination (for "face_states": a file of the listed size).
    bool isInstalled(const Pack& pack, const PackFile& file) const;
    // The whole pack: every file of `files` present, or else every file of a non-empty `oldFiles`.
    // Remembered until the catalogue, `installedVersion` or the kind's folder changes (a file of it
    // removed anywhere), so grids may ask on every rebuild.
    bool packInstalled(const Pack& pack) const;

    // ------------------------------------------------------------------ installing
    // Downloads and checks the pack's files into its kind's folder; `done` runs once on the main
    // thread with the outcome. Does nothing (and never calls `done`) while the pack is installing.
    void install(const Pack& pack, std::function<void(bool)> done);
    bool installing(const std::string& id) const { return progress_.count(id) != 0; }
    // Installed content changed outside an install (a face deleted): grids look again.
    void raiseInstalledVersion();

    // The two update passes (run after every catalogue fetch).
    void upgradePropsToVideo();
    void updateFaceStates();

    // Waits (running the event loop) until no fetch, catalogue read, thumb or install is under way
    // (tests, tools).
    bool waitIdle(int timeoutMs = 30'000);

    // ------------------------------------------------------------------ fetching (the model downloads too)
    // `text` as a base address: https, a host, its path ending `suffix`, no query or fragment.
    static std::optional<QUrl> checkedBase(const QString& text, QLatin1String suffix);
    // `base` + `path`, each character of the path taken literally.
    static QUrl under(const QUrl& base, const std::string& path);
    // A small document of at most `limit` bytes; `done` runs once on the main thread with its bytes,
    // or none (a network error, an answer other than 200, or too long: `tooLarge` then).
    void fetchSmall(const QUrl& url, std::size_t limit,
                    std::function<void(std::optional<QByteArray> body, bool tooLarge)> done);
    enum class FetchEnd { done, failed, cancelled };
    // Why a fetch failed.
    enum class FetchProblem {
        none,
        address,      // no usable server address
        network,      // no connection, or it was cut (what arrived stays)
        stalled,      // the server fell silent (what arrived stays)
        tooSlow,      // the server trickled (what arrived stays)
        status,       // an answer other than 200 or 206
        badRange,     // an answer that did not go on from what was held (the part is deleted)
        sizeDiffers,  // longer or shorter than the catalogue's size (deleted)
        digest,       // the whole file, but another SHA-256 (deleted)
        disk,         // the part could not be written (what was written stays)
        place,        // the checked file could not be put at its destination
    };
    struct FetchFailure {
        FetchProblem problem = FetchProblem::none;
        int status = 0;  // the server's answer, for `status`
    };
    // The sentence for a failed install of the pack titled `title`.
    static QString failureSentence(const QString& title, const FetchFailure& failure);
    struct FileFetch;
    // Fetches one file into `part` on the download thread, going on from what it already holds (a
    // Range request), never past `size` bytes, its SHA-256 worked out as it arrives. `done` runs once
    // on the main thread: `done` only when `part` holds exactly that file. A refused answer (too
    // long, too short, another digest) is deleted; a cut, stalled or trickling one stays to be
    // resumed. `progress` gets the bytes held so far (a few times a second at most).
    // `fetchFailure` then says why a fetch failed.
    std::shared_ptr<FileFetch> fetchFile(const QUrl& url, std::int64_t size, const std::string& sha256,
                                         const std::filesystem::path& part,
                                         std::function<void(std::int64_t)> progress,
                                         std::function<void(FetchEnd)> done);
    // Stops a fetch; its `done` then gets `cancelled`, at once.
    void cancelFetch(const std::shared_ptr<FileFetch>& fetch);
    static FetchFailure fetchFailure(const std::shared_ptr<FileFetch>& fetch);

signals:
    void catalogChanged();
    void progressChanged();
    void thumbsChanged();
    void installedVersionChanged();
    void failureChanged();
    void catalogRefused(const QString& sentence);
    // A catalogue fetch ended (taken, refused or failed).
    void refreshed();

private:
    struct Install;
    struct SharedDownload;
    class DownloadWorker;
    QNetworkRequest request(const QUrl& url) const;
    void refreshEnded(std::optional<QByteArray> body, bool tooLarge);
    void setCatalog(std::vector<Pack> packs);
    void takeCatalog(std::vector<Pack> packs);
    void pruneThumbs(const std::set<std::string>& ids);
    // `fetched`: after a catalogue fetch (the missing pictures are fetched, the update passes run);
    // otherwise only the pictures on disk are read.
    void loadThumbs(std::vector<Pack> packs, std::uint64_t generation, bool fetched = true);
    void fetchThumbs(std::vector<Pack> packs, std::size_t next, std::uint64_t generation);
    void nextFile(const std::shared_ptr<Install>& job);
    void fetchEnded(const std::shared_ptr<FileFetch>& fetch, FetchEnd end, FetchFailure failure);
    void downloadEnded(const std::string& key, FetchEnd end, FetchFailure failure);
    void fileArrived(const std::shared_ptr<Install>& job, FetchEnd end, FetchFailure failure);
    void finishInstall(const std::shared_ptr<Install>& job, FetchFailure failure);
    void reportProgress(const Install& job, std::int64_t fileBytes);
    void finishUpgrade(const Pack& pack, bool ok);

    Options options_;
    std::unique_ptr<QNetworkAccessManager> net_;
    std::unique_ptr<platform::DispatchQueue> thumbQueue_;
    std::unique_ptr<platform::DispatchQueue> catalogQueue_;  // reads, checks and writes catalogues in order
    std::unique_ptr<QThread> downloadThread_;
    DownloadWorker* worker_ = nullptr;  // lives on downloadThread_

    std::vector<Pack> catalog_;
    std::unordered_map<std::string, std::size_t> byId_;  // index into catalog_
    bool fromServer_ = false;                            // a fetched catalogue is newer than the cache
    std::map<std::string, std::shared_ptr<SharedDownload>> downloads_;  // by lower-case digest
    std::map<std::string, double> progress_;
    std::map<std::string, QImage> thumbs_;
    int installedVersion_ = 0;
    QString failure_, catalogProblem_;
    double now() const;
    bool refreshing_ = false;
    bool lastFetchFailed_ = false;  // the server couldn't be reached the last time
    double lastRefresh_ = 0;  // when the last fetch started (at creation: the creation)
    bool upgrading_ = false;
    int busy_ = 0;                                        // fetches, thumb runs and installs under way
    std::uint64_t thumbRun_ = 0;                          // a newer catalogue's thumbs replace an older run
    // By pack id, for the current catalogue and version, with the stamp of the kind's folder.
    struct Known {
        bool installed;
        std::filesystem::file_time_type folderStamp;
    };
    mutable std::unordered_map<std::string, Known> installedCache_;
    std::filesystem::file_time_type folderStamp(const std::string& kind) const;
};

// The store as the built-in animal scene sees it.
class PackStoreScenePacks : public ScenePacks {
public:
    explicit PackStoreScenePacks(PackStore& store)
        : store_(store)
    {
    }
    std::vector<Pack> catalog() const override;
    bool inProgress(const std::string& packId) const override { return store_.installing(packId); }
    std::filesystem::path folderFor(const std::string& kind) override { return store_.kindFolder(kind); }
    void install(const std::string& packId, std::function<void(bool)> done) override;
    QString failure() const override { return store_.failure(); }

private:
    PackStore& store_;
};

// The size text of a pack: the sum of its `files` in the locale's decimal units ("1.2 MB").
QString packSizeText(const pipeline::Pack& pack);

}  // namespace pipeline
