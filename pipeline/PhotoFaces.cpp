/*
 * Manages the user's photo faces: it lists the pictures in a folder with cached square thumbnails,
 * copies new ones in, deletes them, and loads the chosen one for the engine. Slow work (decoding,
 * face finding, loading, remaking) runs as background jobs, and each job posts its result back
 * through a queued call, so the member fields are changed on the object's own thread. Jobs may
 * finish late or out of order; the selected id, pendingFaceLoad_ and neckGen_ decide whether a
 * result still counts. Functions set in the host replace the built-in steps, such as the thread
 * pool, the face detector and the loader.
 */
#include "pipeline/PhotoFaces.h"

#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/looks/CustomFace.h"
#include "facetta/looks/StillPicture.h"
#include "pipeline/FilterState.h"
#include "platform/HostClock.h"
#include "platform/CText.h"
#include "platform/Log.h"

#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QThreadPool>
#include <QUuid>

#include <opencv2/core.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace pipeline {

namespace fs = std::filesystem;
using facetta::CustomFace;

namespace {

constexpr int thumbSide = 320;

// BlazeFace boxes of a still, normalised with the origin at the bottom left.
std::vector<QRectF> blazeFaces(const QImage& picture)
{
    // The finder is shared by all callers, and the lock is held through the whole detection, so
    // two workers take turns with it.
    static std::mutex lock;
    static std::unique_ptr<facetta::NeuralFaceFinder> finder;
    static bool tried = false;
    std::lock_guard hold(lock);
    // Creation is tried once per process. If it fails, later calls return no boxes at once and
    // faceThumb falls back to a centred cut.
    if (!tried) {
        tried = true;
        finder = facetta::NeuralFaceFinder::create(facetta::modelFolder());
    }
    if (!finder)
        return {};
    // On a little-endian machine ARGB32 lies in memory as B, G, R, A, the channel order the matrix
    // is given. The matrix borrows these pixels without copying, so `argb` must outlive it.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const cv::Mat bgra(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                       std::size_t(argb.bytesPerLine()));
    const double W = argb.width(), H = argb.height();
    std::vector<facetta::NeuralFaceFinder::Detection> found;
    // The mapping turns y from the top into y from the bottom: in a picture 800 high, 200 becomes
    // 600. faceThumb turns it back.
    if (!finder->detect(
            bgra, [H](double x, double y) { return QPointF(x, H - y); }, found))
        return {};
    std::vector<QRectF> boxes;
    for (const auto& d : found)
        boxes.emplace_back(d.box.x() / W, d.box.y() / H, d.box.width() / W, d.box.height() / H);
    return boxes;
}

}  // namespace

PhotoFaces::PhotoFaces(fs::path facesDir, Host host, QObject* parent)
    : QObject(parent)
    , facesDir_(std::move(facesDir))
    , host_(std::move(host))
    , pool_(std::make_unique<QThreadPool>())
{
    // With two threads, one job can overtake another, which is why results are checked against the
    // current choice when they arrive.
    pool_->setMaxThreadCount(2);
}

PhotoFaces::~PhotoFaces()
{
    // Jobs on this pool use `this` directly, so they must end before the members go. Results they
    // have queued by then are dropped with the object.
    pool_->waitForDone();
}

fs::path PhotoFaces::thumbsDir() const
{
    // A sibling of the faces folder, not a child, because reloadFaces treats every entry in the
    // faces folder as a face.
    return facesDir_.parent_path() / "FaceThumbs";
}

void PhotoFaces::status(const QString& text)
{
    if (host_.setStatus)
        host_.setStatus(text);
}

void PhotoFaces::runInBackground(std::function<void()> job)
{
    if (host_.background)
        host_.background(std::move(job));
    else
        pool_->start(std::move(job));
}

// Seconds since the epoch, with nanoseconds as the fraction: 5 s and 500,000,000 ns give 5.5. A
// symbolic link is dated itself, not its target. Not every file system records a birth time, so
// the mask is checked and the modification time is the second choice.
std::optional<double> PhotoFaces::creationDate(const fs::path& file)
{
    struct statx st {};
    if (statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) == 0) {
        if (st.stx_mask & STATX_BTIME)
            return double(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec / 1e9;
        if (st.stx_mask & STATX_MTIME)
            return double(st.stx_mtime.tv_sec) + st.stx_mtime.tv_nsec / 1e9;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ the list

std::optional<QImage> PhotoFaces::faceThumb(const fs::path& file) const
{
    // The full file name is kept, extension included, so "A.png" and "A.jpg" get separate
    // thumbnails. A cached file that can't be decoded is ignored and the thumbnail is made anew.
    const fs::path cached = thumbsDir() / (file.filename().string() + ".jpg");
    std::error_code ec;
    if (fs::is_regular_file(cached, ec))
        if (auto picture = facetta::readStill(cached, 0))
            return picture->convertToFormat(QImage::Format_RGB32);

    const auto thumbnail = facetta::readStill(file, 1024);
    if (!thumbnail)
        return std::nullopt;
    const double w = thumbnail->width(), h = thumbnail->height();
    // With no face found, the cut is the largest centred square.
    double side = std::min(w, h), cx = w / 2, cy = h / 2;
    const auto boxes = host_.detectFaces ? host_.detectFaces(*thumbnail) : blazeFaces(*thumbnail);
    const QRectF* widest = nullptr;
    // The widest box wins; of equally wide ones, the first.
    for (const auto& b : boxes)
        if (!widest || b.width() > widest->width())
            widest = &b;
    if (widest) {
        const double bw = widest->width() * w, bh = widest->height() * h;
        // For a 1000 by 800 picture and a box 0.2 wide and 0.25 high centred at (0.5, 0.6), both
        // sides are 200 pixels, so the cut is 460 wide, centred at x = 500 and y = 320 - 24 = 296.
        side = std::min(2.3 * std::max(bw, bh), std::min(w, h));
        cx = widest->center().x() * w;
        cy = (1 - widest->center().y()) * h - 0.12 * bh;  // from the top, a little above the face's centre
    }
    // Slides the square back inside the picture instead of shrinking it: a centre at 100 with side
    // 460 would start at -130 and starts at 0. The side never exceeds the shorter edge, so the
    // upper limit is not negative.
    const double x0 = std::min(w - side, std::max(cx - side / 2, 0.0));
    const double y0 = std::min(h - side, std::max(cy - side / 2, 0.0));
    // Rounding outwards to whole pixels can step over the edge, so the result is trimmed to the
    // picture.
    const QRect cut = QRectF(x0, y0, side, side).toAlignedRect() & thumbnail->rect();
    if (cut.isEmpty())
        return std::nullopt;
    QImage square(thumbSide, thumbSide, QImage::Format_RGB32);
    // This dark grey shows through where the picture is transparent.
    square.fill(QColor::fromRgbF(0.13f, 0.13f, 0.13f));
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter p(&square);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, thumbSide, thumbSide), *thumbnail, cut);
    }
    square.setColorSpace(QColorSpace::SRgb);
    // Stored once; a failure only means it is made again next time.
    fs::create_directories(thumbsDir(), ec);
    // Written under another name and then renamed, so that a listing on another thread doesn't
    // find a half-written thumbnail under the final name. The picture is returned even when
    // storing it fails.
    const fs::path temp = thumbsDir() / ("." + file.filename().string() + ".partial.jpg");
    if (square.save(QString::fromStdString(temp.string()), "JPEG", 85))
        fs::rename(temp, cached, ec);
    if (ec)
        fs::remove(temp, ec);
    return square;
}

// Rebuilds the list from the folder in two steps: faces with a cached thumbnail are published at
// once, and the others are left to a background run that calls this again at its end.
void PhotoFaces::reloadFaces()
{
    struct Entry {
        fs::path path;
        double date;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // A file without a date sorts before all dated ones, so the rest run from oldest to newest.
    for (fs::directory_iterator it(facesDir_, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(
            {it->path(), (host_.dateOf ? host_.dateOf(it->path()) : creationDate(it->path())).value_or(-INFINITY)});
    // An error at any point of the walk empties the list instead of showing part of the folder.
    if (ec)
        entries.clear();
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.date < b.date; });

    std::vector<SavedFace> list;
    std::vector<fs::path> missing;
    for (const auto& e : entries) {
        const std::string name = e.path.filename().string();
        const fs::path cached = thumbsDir() / (name + ".jpg");
        std::error_code exists;
        if (fs::is_regular_file(cached, exists)) {
            if (auto thumb = faceThumb(e.path))
                list.push_back({name, e.path, *thumb});
        } else if (!unlistable_.count(name)) {
            missing.push_back(e.path);
        }
    }
    faces_ = std::move(list);
    emit facesChanged();

    // Missing list pictures are made on the worker; the list is rebuilt when they are ready.
    if (missing.empty() || thumbsRunning_)
        return;
    // Allows one run at a time. A face that turns up meanwhile is not lost, since the reload after
    // the run looks at the folder again.
    thumbsRunning_ = true;
    runInBackground([this, missing] {
        std::vector<std::string> failed;
        for (const auto& path : missing)
            if (!faceThumb(path))
                failed.push_back(path.filename().string());
        QMetaObject::invokeMethod(
            this,
            [this, failed] {
                thumbsRunning_ = false;
                // Has to precede the reload, which would otherwise count the unreadable files as
                // missing and start another run for them.
                unlistable_.insert(failed.begin(), failed.end());
                reloadFaces();
            },
            Qt::QueuedConnection);
    });
}

bool PhotoFaces::hasFace(const std::vector<SavedFace>& list, const std::string& id)
{
    return std::any_of(list.begin(), list.end(), [&](const SavedFace& f) { return f.id == id; });
}

void PhotoFaces::addFace(const fs::path& file)
{
    // Only a readable picture is copied in, under a temporary name first so no half file is listed.
    std::string why;
    {
        QImageReader reader(QString::fromStdString(file.string()));
        const QSize size = reader.size();
        // The size comes from the reader without decoding the whole picture. The product is taken
        // in 64 bits because 60,000 by 60,000 is 3.6 billion, more than an int holds.
        if (!reader.canRead())
            why = "it isn't a picture.";
        else if (!size.isValid() || (long long)size.width() * size.height() > facetta::maxStillPixels)
            why = "the picture is too large or damaged.";
    }
    if (!why.empty()) {
        status(QString::fromStdString("Couldn't add that picture: " + why));
        return;
    }
    std::string ext = file.extension().string();
    ext = ext.empty() ? "png" : ext.substr(1);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes beyond ASCII can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // A fresh UUID lets the same picture be added twice without a clash. "Me.JPG" becomes
    // "<UUID>.jpg", and a name without an extension gets "png".
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + "." + ext;
    // Beside the faces folder, so a reload during the copy doesn't list it, and near enough that
    // the rename normally stays within one file system.
    const fs::path temp = facesDir_.parent_path() / (".incoming-" + id);
    std::error_code ec;
    fs::create_directories(facesDir_, ec);
    // A failure to make the folder is not reported by itself; the rename below fails then and
    // gives the reason.
    ec.clear();
    fs::copy_file(file, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(temp, facesDir_ / id, ec);
    if (ec) {
        // A separate code, so that the clean-up can't overwrite the error about to be shown.
        std::error_code ignored;
        fs::remove(temp, ignored);
        status(QString::fromStdString("Couldn't add that picture: " + platform::errorText(ec) + "."));
        return;
    }
    // The list picture is made on the worker; then the face is listed and worn.
    const fs::path added = facesDir_ / id;
    runInBackground([this, added, id] {
        const bool listed = faceThumb(added).has_value();
        QMetaObject::invokeMethod(
            this,
            [this, id, listed] {
                if (!listed)
                    unlistable_.insert(id);
                // Comes before selectFace, which ignores ids that are not in the list. The
                // thumbnail is already cached by now, so the new face is listed straight away.
                reloadFaces();
                if (listed)
                    selectFace(id, true);
                else
                    status("Couldn't add that picture: it can't be read.");
            },
            Qt::QueuedConnection);
    });
}

void PhotoFaces::selectFace(const std::string& id, bool wear)
{
    if (!hasFace(id))
        return;
    host_.filters->selectFace(id, wear);  // restores its settings, then calls loadPhotoFace
}

void PhotoFaces::deleteFace(const std::string& id)
{
    // Also keeps the paths below to names the list really holds.
    if (!hasFace(id))
        return;
    std::error_code ec;
    // Errors are not reported; the reload at the end reads the folder again, so a file that could
    // not be removed stays a face.
    fs::remove(facesDir_ / id, ec);
    fs::remove(thumbsDir() / (id + ".jpg"), ec);
    FilterState& filters = *host_.filters;
    if (filters.selectedFace() == id) {
        // Clearing the selection also disarms a load still under way: wearLoadedFace finds another
        // selection and drops the face.
        filters.clearSelectedFace();
        loadedFace_.reset();
        pendingFaceLoad_.reset();
        if (host_.toEngine)
            host_.toEngine(nullptr);
        if (filters.effect() == facetta::Effect::custom)
            filters.setEffect(facetta::Effect::none);
    }
    reloadFaces();
}

// ------------------------------------------------------------------ loading and wearing

void PhotoFaces::faceChosen(const std::string&)
{
    // Until a new face is loaded and worn, remakeFace has nothing to work from and returns.
    loadedFace_.reset();
}

void PhotoFaces::loadPhotoFace(const std::string& id, bool wear)
{
    // Marks the load whose result should switch the effect on. With `wear` false nothing is
    // marked, and wearLoadedFace stops after handing the face to the engine.
    pendingFaceLoad_ = wear ? std::optional<std::string>(id) : std::nullopt;
    const fs::path file = facesDir_ / id;
    // Read here and copied into the job, so the background thread doesn't touch the filter state.
    const double neck = host_.filters->neck(), hair = host_.filters->hair();
    const double t0 = platform::HostClock::now();
    auto load = host_.load;
    runInBackground([this, file, neck, hair, t0, id, load] {
        std::shared_ptr<CustomFace> face;
        std::string error;
        // An exception must not leave the job's thread; its message travels back as text, and a
        // null face signals the failure.
        try {
            face = std::make_shared<CustomFace>(load ? load(file, neck, hair) : CustomFace::load(file, neck, hair));
        } catch (const std::exception& e) {
            error = e.what();
        }
        QMetaObject::invokeMethod(
            this,
            [this, face, error, id, t0] {
                if (!face) {
                    status(QString::fromStdString(error));
                    return;
                }
                // Counted from before the job was queued, so waiting for a free thread is
                // included.
                platform::log(platform::Category::faces,
                              "photo face loaded in " +
                                  std::to_string(std::int64_t((platform::HostClock::now() - t0) * 1000)) + " ms");
                wearLoadedFace(id, face);
            },
            Qt::QueuedConnection);
    });
}

// Two tests in order: the face must still be the selected one to reach the engine, and its load
// must still be the pending one to be worn. An empty pendingFaceLoad_ equals no id, so it fails
// the second.
void PhotoFaces::wearLoadedFace(const std::string& id, std::shared_ptr<CustomFace> face)
{
    FilterState& filters = *host_.filters;
    // A face no longer chosen is not handed to the engine.
    if (filters.selectedFace() != id) {
        platform::log(platform::Category::faces,
                      "photo face load finished after something else was picked: not worn");
        return;
    }
    if (host_.toEngine)
        host_.toEngine(face);
    if (pendingFaceLoad_ != id) {
        platform::log(platform::Category::faces,
                      "photo face load finished after something else was picked: not worn");
        return;
    }
    pendingFaceLoad_.reset();
    loadedFace_ = face;
    filters.setEffect(facetta::Effect::custom);
    // The face is worn all the same; this only tells the user where the features went.
    if (!face->faceFound)
        status("No face found in that picture, so your eyes and mouth go in the middle.");
}

void PhotoFaces::remakeFace(const std::string& id)
{
    if (!loadedFace_)
        return;
    // Each call takes a new number, and only the result with the latest is used: after calls 1, 2
    // and 3, results 1 and 2 are dropped in whatever order they finish.
    const int gen = ++neckGen_;
    const double neck = host_.filters->neck(), hair = host_.filters->hair();
    auto remake = host_.remake;
    // This shared pointer keeps the source face alive for the job even if loadedFace_ is reset or
    // replaced meanwhile.
    auto from = loadedFace_;
    runInBackground([this, from, neck, hair, gen, id, remake] {
        auto face = std::make_shared<CustomFace>(remake ? remake(*from, neck, hair) : from->remake(neck, hair));
        QMetaObject::invokeMethod(
            this,
            [this, face, gen, id] {
                // The id is tested too, because choosing another face doesn't change the number by
                // itself.
                if (gen != neckGen_ || host_.filters->selectedFace() != id)
                    return;
                loadedFace_ = face;
                if (host_.toEngine)
                    host_.toEngine(face);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace pipeline
