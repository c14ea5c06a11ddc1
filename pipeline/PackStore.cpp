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
#include <QTimer>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace pipeline {

namespace {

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

std::optional<QImage> readThumb(const fs::path& file)
{
    auto bytes = facetta::image::readPictureFile(file, file.filename().string(), nullptr, thumbLimits);
    if (!bytes)
        return std::nullopt;
    return decodeThumb(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())),
                       file.filename().string());
}

}  // namespace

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
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), chunk.data(), std::size_t(in.gcount())) != 1)
            return {};
    }
    if (in.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return {};
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

namespace {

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
    const auto st = fs::symlink_status(file, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return true;
    if (st.type() != fs::file_type::regular)
        return false;
    fs::remove(file, ec);
    return true;
}

bool moveInto(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return true;
    // Another file system (a background folder elsewhere): copy beside, then rename.
    const fs::path beside = to.parent_path() / (".adding-" + to.filename().string());
    fs::copy_file(from, beside, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(beside, to, ec);
    if (ec) {
        fs::remove(beside, ec);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

}  // namespace

// One running file fetch, held by its own callbacks.
struct PackStore::FileFetch {
    std::int64_t size = 0;
    std::string sha256;
    std::function<void(std::int64_t)> progress;
    std::function<void(FetchEnd)> done;
    // Appended to `part` from `offset` on.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QFile> part;
    std::int64_t offset = 0;
    bool failed = false, over = false;
};

// One running install, held by its own callbacks.
struct PackStore::Install {
    Pack pack;
    std::function<void(bool)> done;
    std::size_t index = 0;
    std::int64_t bytesDone = 0, total = 0;
};

PackStore::PackStore(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , net_(std::make_unique<QNetworkAccessManager>())
    , thumbQueue_(std::make_unique<platform::DispatchQueue>("pack thumbs", platform::QoS::utility))
{
    lastRefresh_ = now();
    // A private pack server's own authority (a developer's local server).
    if (auto file = platform::envText("QV_PACKS_CA"); file && options_.extraCAs.isEmpty())
        options_.extraCAs = QSslCertificate::fromPath(QString::fromStdString(*file));
    std::error_code ec;
    fs::create_directories(options_.root, ec);
    // The cached catalogue, without its pictures (they come after a fetch).
    {
        std::ifstream in(options_.root / "catalog.json", std::ios::binary);
        if (in) {
            std::string text;
            text.resize(packLimits::catalogBytes + 1);
            in.read(text.data(), std::streamsize(text.size()));
            text.resize(std::size_t(in.gcount()));
            if (auto cached = readPackCatalog(text))
                catalog_ = std::move(cached->packs);
        }
    }
    // Its pictures already on disk show before (and without) a fetch.
    loadThumbs(catalog_, ++thumbRun_, false);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                becameActive();
        });
    if (options_.refreshAtStart)
        QTimer::singleShot(0, this, [this] { refresh(); });
}

PackStore::~PackStore()
{
    // Replies go with the manager; their handlers hold this store and must not run.
    for (QNetworkReply* r : net_->findChildren<QNetworkReply*>()) {
        r->disconnect(this);
        r->abort();
    }
    thumbQueue_.reset();
}

// ---------------------------------------------------------------------------- catalogue

std::vector<Pack> PackStore::packsOfKind(const std::string& kind) const
{
    std::vector<Pack> out;
    for (const auto& p : catalog_)
        if (p.kind == kind || (kind == "face" && p.kind == "face_states"))
            out.push_back(p);
    return out;
}

const Pack* PackStore::find(const std::string& id) const
{
    for (const auto& p : catalog_)
        if (p.id == id)
            return &p;
    return nullptr;
}

std::optional<QUrl> PackStore::checkedBase(const QString& text, QLatin1String suffix)
{
    const QUrl base(text, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty() ||
        !base.path().endsWith(suffix) || base.hasQuery() || base.hasFragment())
        return std::nullopt;
    return base;
}

QUrl PackStore::under(const QUrl& base, const std::string& path)
{
    QUrl url = base;
    url.setPath(base.path(QUrl::FullyDecoded) + QString::fromStdString(path), QUrl::DecodedMode);
    return url;
}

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
        if (body->size() > qsizetype(limit))
            *tooLarge = true;
        if (*tooLarge || reply->error() != QNetworkReply::NoError ||
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return done(std::nullopt, *tooLarge);
        done(std::move(*body), false);
    });
}

void PackStore::refreshEnded(std::optional<QByteArray> body, bool tooLarge)
{
    refreshing_ = false;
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
    std::string problem;
    auto catalog = readPackCatalog(std::string_view(body->constData(), std::size_t(body->size())), &problem);
    if (!catalog)
        return refuse(QString::fromStdString(problem));
    catalogProblem_.clear();
    takeCatalog(*body, std::move(catalog->packs));
    emit refreshed();
}

void PackStore::takeCatalog(const QByteArray& body, std::vector<Pack> packs)
{
    platform::writeFileAtomically(options_.root / "catalog.json", std::string_view(body.constData(), body.size()));
    const bool changed = packs != catalog_;
    catalog_ = std::move(packs);
    installedCache_.clear();
    if (changed)
        emit catalogChanged();
    std::set<std::string> ids;
    for (const auto& p : catalog_)
        ids.insert(p.id);
    pruneThumbs(ids);
    loadThumbs(catalog_, ++thumbRun_);
}

void PackStore::pruneThumbs(const std::set<std::string>& ids)
{
    if (ids.empty())
        return;
    std::error_code ec;
    bool dropped = false;
    for (fs::directory_iterator it(options_.root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 10 || name.rfind("thumb_", 0) != 0 || name.substr(name.size() - 4) != ".jpg")
            continue;
        const std::string id = name.substr(6, name.size() - 10);
        if (ids.count(id))
            continue;
        std::error_code gone;
        fs::remove(it->path(), gone);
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

bool PackStore::packInstalled(const Pack& pack) const
{
    if (auto known = installedCache_.find(pack.id); known != installedCache_.end())
        return known->second;
    auto all = [&](const std::vector<PackFile>& files) {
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
        installedCache_[pack.id] = installed;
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
    QTimer::singleShot(0, this, [this, job] { nextFile(job); });
}

void PackStore::reportProgress(const Install& job, std::int64_t fileBytes)
{
    auto it = progress_.find(job.pack.id);
    if (it == progress_.end())
        return;
    it->second = double(job.bytesDone + fileBytes) / double(std::max<std::int64_t>(job.total, 1));
    emit progressChanged();
}

// Never more than the expected size: a longer answer is refused before anything past it is written.
bool PackStore::appendChunk(FileFetch& fetch, const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return true;
    return fetch.part->size() + chunk.size() <= fetch.size && fetch.part->seek(fetch.part->size()) &&
           fetch.part->write(chunk) == chunk.size();
}

std::shared_ptr<PackStore::FileFetch> PackStore::fetchFile(const QUrl& url, std::int64_t size,
                                                           const std::string& sha256, const fs::path& part,
                                                           std::function<void(std::int64_t)> progress,
                                                           std::function<void(FetchEnd)> done)
{
    auto fetch = std::make_shared<FileFetch>();
    fetch->size = size;
    fetch->sha256 = sha256;
    fetch->progress = std::move(progress);
    fetch->done = std::move(done);
    ++busy_;
    auto fail = [this, fetch] {
        // Told after the caller has its handle.
        QTimer::singleShot(0, this, [this, fetch] { fetchEnded(fetch, nullptr); });
        fetch->failed = true;
        return fetch;
    };
    std::error_code ec;
    fs::create_directories(part.parent_path(), ec);
    // Only a plain file is ever appended to.
    const auto type = fs::symlink_status(part, ec).type();
    if (type != fs::file_type::not_found && type != fs::file_type::regular)
        return fail();
    fetch->part = std::make_unique<QFile>(QString::fromStdString(part.string()));
    if (!fetch->part->open(QIODevice::ReadWrite))
        return fail();
    fetch->offset = fetch->part->size();
    if (fetch->offset > size) {
        fetch->part->resize(0);
        fetch->offset = 0;
    }
    if (fetch->offset == size && size > 0) {
        QTimer::singleShot(0, this, [this, fetch] { fetchEnded(fetch, nullptr); });
        return fetch;
    }
    QNetworkRequest r = request(url);
    if (fetch->offset > 0)
        r.setRawHeader("Range", "bytes=" + QByteArray::number(qint64(fetch->offset)) + "-");
    QNetworkReply* reply = net_->get(r);
    fetch->reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [fetch, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200 && fetch->offset > 0) {
            // The server sends the whole file again.
            fetch->part->resize(0);
            fetch->offset = 0;
        } else if (status == 206) {
            const QByteArray range = reply->rawHeader("Content-Range");
            if (!range.startsWith("bytes " + QByteArray::number(qint64(fetch->offset)) + "-")) {
                fetch->failed = true;
                reply->abort();
            }
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [fetch, reply] {
        if (fetch->failed)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 && status != 206) {
            // An error page: not written anywhere; the reply ends by itself.
            reply->readAll();
            return;
        }
        if (!appendChunk(*fetch, reply->readAll())) {
            fetch->failed = true;
            reply->abort();
            return;
        }
        if (fetch->progress)
            fetch->progress(fetch->part->size());
    });
    connect(reply, &QNetworkReply::finished, this, [this, fetch, reply] { fetchEnded(fetch, reply); });
    return fetch;
}

void PackStore::cancelFetch(const std::shared_ptr<FileFetch>& fetch)
{
    if (!fetch || fetch->over)
        return;
    fetch->over = true;
    --busy_;
    if (fetch->reply) {
        fetch->reply->disconnect(this);
        fetch->reply->abort();
        fetch->reply->deleteLater();
    }
    fetch->part.reset();  // what arrived stays, to be resumed
    if (auto done = std::move(fetch->done))
        done(FetchEnd::cancelled);
}

void PackStore::fetchEnded(const std::shared_ptr<FileFetch>& fetch, QNetworkReply* reply)
{
    if (fetch->over)
        return;
    fetch->over = true;
    --busy_;
    auto end = [fetch](FetchEnd how) {
        if (auto done = std::move(fetch->done))
            done(how);
    };
    if (!fetch->part)
        return end(FetchEnd::failed);
    bool ok = !fetch->failed;
    if (reply) {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ok = ok && reply->error() == QNetworkReply::NoError && (status == 200 || status == 206);
        if (ok && !appendChunk(*fetch, reply->readAll()))
            ok = false, fetch->failed = true;
    }
    fetch->part->close();
    const fs::path partPath = fetch->part->fileName().toStdString();
    fetch->part.reset();
    std::error_code ec;
    // A refused or empty answer ends here; a cut one is looked at: it may hold the whole file.
    if (!ok && (fetch->failed || fs::file_size(partPath, ec) == 0))
        return end(FetchEnd::failed);
    if (fileSha256(partPath) != fetch->sha256) {
        fs::remove(partPath, ec);
        return end(FetchEnd::failed);
    }
    end(FetchEnd::done);
}

void PackStore::nextFile(const std::shared_ptr<Install>& job)
{
    const auto& files = job->pack.files;
    while (job->index < files.size() && isInstalled(job->pack, files[job->index])) {
        job->bytesDone += files[job->index].size;
        ++job->index;
    }
    if (job->index >= files.size())
        return finishInstall(job, true);
    const PackFile& file = files[job->index];
    auto url = address(file.path);
    if (!url)
        return finishInstall(job, false);
    // What an interrupted try left is kept under the file's digest and asked for from where it ends.
    const fs::path partPath = folder("Downloads") / (lower(file.sha256) + ".part");
    fetchFile(
        *url, file.size, file.sha256, partPath, [this, job](std::int64_t bytes) { reportProgress(*job, bytes); },
        [this, job](FetchEnd end) { fileArrived(job, end); });
}

void PackStore::fileArrived(const std::shared_ptr<Install>& job, FetchEnd end)
{
    if (end != FetchEnd::done)
        return finishInstall(job, false);
    const PackFile& file = job->pack.files[job->index];
    const fs::path partPath = folder("Downloads") / (lower(file.sha256) + ".part");
    const fs::path to = destination(job->pack, file);
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!clearDestination(to) || !moveInto(partPath, to))
        return finishInstall(job, false);
    job->bytesDone += file.size;
    ++job->index;
    reportProgress(*job, 0);
    nextFile(job);
}

void PackStore::finishInstall(const std::shared_ptr<Install>& job, bool ok)
{
    --busy_;
    progress_.erase(job->pack.id);
    installedCache_.clear();
    if (ok) {
        ++installedVersion_;
    } else {
        failure_ = QStringLiteral("Couldn't download ") + QString::fromStdString(job->pack.title) +
                   QStringLiteral(". Check your internet connection and try again.");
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

void PackStore::finishUpgrade(const Pack& pack, bool ok)
{
    upgrading_ = false;
    if (!ok)
        return;
    for (const auto& f : pack.oldFiles) {
        const std::string name = installedName(f);
        if (name.size() < 4 || name.substr(name.size() - 4) != ".png")
            continue;
        const fs::path at = destination(pack, f);
        std::error_code ec;
        if (fs::symlink_status(at, ec).type() == fs::file_type::regular)
            fs::remove(at, ec);
    }
    raiseInstalledVersion();
    upgradePropsToVideo();
}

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
    if (const pipeline::Pack* pack = store_.find(packId))
        store_.install(*pack, std::move(done));
}

QString packSizeText(const pipeline::Pack& pack)
{
    return QLocale().formattedDataSize(qint64(totalSize(pack.files)), 1, QLocale::DataSizeSIFormat);
}

}  // namespace pipeline
