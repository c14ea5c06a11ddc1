/*
 * Copies pictures and videos into a background folder, lists what is there and deletes it again.
 * Adding works on a copy under a temporary name, which gets its final name only after it has
 * decoded; listing skips the temporary names. The same decoding check serves adding and listing,
 * and its video half also hands out the first frame for thumbnails. Links and window picks are
 * small files of their own, parsed instead of decoded. Nothing is kept in memory between calls:
 * the folders hold the state, and the caller's SlideList is told of what is added or removed.
 */
#include "presenter/SlideFiles.h"

#include "facetta/image/PictureFile.h"
#include "platform/AtomicFile.h"
#include "platform/JsonReader.h"
#include "platform/av/AvHandles.h"
#include "presenter/SlideList.h"

#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace presenter {

namespace {

// A copy still being made or checked; never listed.
constexpr std::string_view partialPrefix = ".adding-";

std::string lowerExtension(const fs::path& file)
{
    // "Clip.MP4" gives "mp4". A name such as ".png" has no extension for std::filesystem, so it
    // gives empty text.
    std::string ext = file.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool isMovieExtension(const std::string& ext)
{
    // Goes by the extension alone, which must be lower case and without its dot, as lowerExtension
    // makes it. The answer decides which check problemOf runs.
    static constexpr std::array<std::string_view, 10> movies{"mp4",  "m4v", "mov", "qt",   "mkv",
                                                             "webm", "avi", "mpg", "mpeg", "3gp"};
    return std::find(movies.begin(), movies.end(), ext) != movies.end();
}

bool isPictureExtension(const std::string& ext)
{
    static constexpr std::array<std::string_view, 10> pictures{"png",  "jpg", "jpeg", "gif",  "bmp",
                                                               "webp", "tif", "tiff", "heic", "heif"};
    return std::find(pictures.begin(), pictures.end(), ext) != pictures.end();
}

// The picture turned `turn` degrees clockwise (0, 90, 180 or 270).
Thumbnail turned(Thumbnail stored, int turn)
{
    if (turn == 0)
        return stored;
    const bool sideways = turn == 90 || turn == 270;
    // A quarter turn swaps the sides but keeps the number of pixels, so the byte count stays as it
    // was.
    Thumbnail up{sideways ? stored.height : stored.width, sideways ? stored.width : stored.height,
                 std::vector<std::uint8_t>(stored.bgra.size())};
    // Moves whole pixels of four bytes, so the order of the channels doesn't matter. Rows must
    // follow each other without padding.
    const auto* from = reinterpret_cast<const std::uint32_t*>(stored.bgra.data());
    auto* to = reinterpret_cast<std::uint32_t*>(up.bgra.data());
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            // Where stored pixel (x, y) lands in the upright picture.
            int ux = x, uy = y;
            // With a stored picture 3 wide and 2 high and a turn of 90, the result is 2 wide and 3
            // high: (0, 0) lands at (1, 0), the top right, and (2, 1) lands at (0, 2), the bottom
            // left.
            if (turn == 90) {
                ux = stored.height - 1 - y;
                uy = x;
            } else if (turn == 180) {
                ux = stored.width - 1 - x;
                uy = stored.height - 1 - y;
            } else if (turn == 270) {
                ux = y;
                uy = stored.width - 1 - x;
            }
            to[std::size_t(uy) * std::size_t(up.width) + std::size_t(ux)] =
                from[std::size_t(y) * std::size_t(stored.width) + std::size_t(x)];
        }
    return up;
}

// Why the video won't show, or none once its first picture decoded (handed to `first` when given,
// with the clockwise turn that shows it upright).
std::optional<std::string> videoProblem(const fs::path& file, const std::string& name,
                                        const std::function<void(const AVFrame&, int turn)>& first = {})
{
    namespace av = platform::av;
    auto wontPlay = [&](int code) { return name + " won't play: " + av::errorText(code) + "."; };
    // "file:" so that a name which looks like an address is still read as a local file.
    int error = 0;
    av::InputFormat input = av::openInput(("file:" + fs::absolute(file).string()).c_str(), error);
    if (!input)
        return wontPlay(error);
    if ((error = avformat_find_stream_info(input.get(), nullptr)) < 0)
        return wontPlay(error);
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return name + " has no pictures to show.";
    // Playback's threads: FFmpeg's own choice holds pictures on every core, gigabytes for a huge one.
    av::CodecContext decoder =
        av::openDecoder(input->streams[stream], error, av::playbackThreads(input->streams[stream]));
    if (!decoder)
        return wontPlay(error);
    av::Packet packet = av::makePacket();
    av::Frame frame = av::makeFrame();
    if (!packet || !frame)
        return wontPlay(AVERROR(ENOMEM));
    // The first picture must decode; a damaged start would show nothing.
    for (int packets = 0; packets < 1000;) {
        error = av_read_frame(input.get(), packet.get());
        if (error < 0) {
            // The file has ended or can't be read further. A null packet tells the decoder that no
            // more will come, so it gives out a picture it was holding back; a very short video
            // may yield its first one only here.
            avcodec_send_packet(decoder.get(), nullptr);
            if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
                if (first)
                    first(*frame, av::uprightTurn(input->streams[stream]));
                return std::nullopt;
            }
            break;
        }
        // Read before the unref below, which resets the packet's fields.
        const bool ours = packet->stream_index == stream;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (!ours)
            continue;
        // Only the chosen stream's packets count towards the limit, so a long run of sound at the
        // start doesn't use it up.
        ++packets;
        // EAGAIN is no failure: the decoder wants its finished pictures taken first, which the
        // receive below does.
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return wontPlay(sent);
        if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // The frame is only lent: it is freed when this function returns, so the callback must
            // copy what it wants to keep.
            if (first)
                first(*frame, av::uprightTurn(input->streams[stream]));
            return std::nullopt;
        }
    }
    return name + " won't play: its first picture can't be decoded.";
}

std::optional<std::string> problemOf(const fs::path& file, bool video, const std::string& name)
{
    // `name` is what the messages call the file, which may differ from its name on disk: a copy
    // being added still has its temporary one.
    if (video)
        return videoProblem(file, name);
    // Only what the picture reader knows is a picture; anything else is refused before decoding. The
    // whole file is read, as the reader does: a photo's size marker may sit far past its start.
    std::string problem;
    const auto bytes = facetta::image::readPictureFile(file, name, &problem);
    if (!bytes)
        return problem;
    if (!facetta::image::pictureHeader(*bytes))
        return name + " is neither a picture nor a video.";
    // The decoded picture is thrown away; only whether decoding worked matters here.
    if (facetta::image::decodePicture(*bytes, name, &problem))
        return std::nullopt;
    return problem;
}

// The file's creation time in nanoseconds; none when the file system doesn't keep it.
std::optional<std::int64_t> birthTime(const fs::path& file)
{
    struct statx st {};
    // statx can succeed without knowing the birth time, so the mask it fills in has to be checked
    // too.
    if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return std::nullopt;
    return std::int64_t(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
}

// Copies and flushes to the disk, so the rename that follows publishes a whole file. A write error
// (a full disk) keeps its own errno, which the library's copy doesn't always.
bool copyWhole(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    auto failed = [&](int fd1, int fd2) {
        // Taken before the closes below, which could overwrite errno. A descriptor of -1 means
        // there is nothing to close.
        ec = std::error_code(errno, std::generic_category());
        if (fd1 >= 0)
            ::close(fd1);
        if (fd2 >= 0)
            ::close(fd2);
        return false;
    };
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a pipe, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. Neither changes how a regular file is
    // read.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0)
        return failed(-1, -1);
    // O_EXCL makes the open fail if the name is taken, even by a link, so an existing file isn't
    // overwritten.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return failed(in, -1);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(in, out);
        if (n == 0)
            break;
        // A write may take fewer bytes than it was given; the loop goes on with the rest until the
        // whole block is out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return failed(in, out);
            done += w;
        }
    }
    if (::fsync(out) != 0)
        return failed(in, out);
    ::close(in);
    // Closing can still report a write error, so it counts as a failed copy. Both descriptors are
    // done with by then, hence the two -1.
    if (::close(out) != 0)
        return failed(-1, -1);
    return true;
}

}  // namespace

std::optional<std::string> backgroundProblem(const fs::path& file)
{
    return problemOf(file, isMovieExtension(lowerExtension(file)), file.filename().string());
}

std::optional<std::string> addBackgroundFile(const fs::path& source, const fs::path& folder, std::string* problem)
{
    // The returned id is the new file's name inside `folder`, not a path. On failure `problem`, if
    // given, gets a whole sentence to show.
    const std::string name = source.filename().string();
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (problem)
            *problem = "Couldn't add that background: " + why;
        return std::nullopt;
    };
    std::error_code ec;
    // Links are followed, so a link to a picture is accepted and its target's contents are copied.
    if (!fs::is_regular_file(source, ec))
        return fail(name + (fs::exists(source, ec) ? " is not a file." : " doesn't exist."));

    // A file without an extension is taken for a picture and stored as "png"; whether it really is
    // one is settled by the check on the copy.
    std::string ext = lowerExtension(source);
    if (ext.empty())
        ext = "png";
    // The extension decides how the file is read back, so only those of pictures and videos.
    if (!isPictureExtension(ext) && !isMovieExtension(ext))
        return fail(name + " is neither a picture nor a video.");
    // The temporary name is the final one behind the prefix, in the same folder, so the rename
    // stays within one file system and the extension is already right.
    const std::string id = newBackgroundName(ext);
    const fs::path partial = folder / (std::string(partialPrefix) + id);
    auto failAndTidy = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return fail(why);
    };

    fs::create_directories(folder, ec);
    if (ec)
        return fail(ec.message() + ".");
    // The copy is checked, not the source, so what joins the folder is what was checked.
    if (!copyWhole(source, partial, ec))
        return failAndTidy(ec.message() + ".");
    // Given the source's name, so a message speaks of the file the user chose and not of the
    // temporary copy.
    if (auto why = problemOf(partial, isMovieExtension(ext), name))
        return failAndTidy(*why);
    // Never over a file already there.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, (folder / id).c_str(), RENAME_NOREPLACE) != 0)
        return failAndTidy(std::error_code(errno, std::generic_category()).message() + ".");
    return id;
}

std::optional<Thumbnail> videoThumbnail(const fs::path& file, int width)
{
    std::optional<Thumbnail> made;
    // Borrows the check's decoding to get at the first frame. The returned problem text is
    // dropped: a video that won't decode simply leaves `made` empty.
    videoProblem(file, file.filename().string(), [&](const AVFrame& frame, int turn) {
        if (frame.width <= 0 || frame.height <= 0 || width <= 0)
            return;
        // `width` is the upright picture's: a quarter turn swaps the stored sides.
        const bool sideways = turn == 90 || turn == 270;
        // A frame stored 1920 × 1080 with a turn of 90 is 1080 × 1920 upright. For a width of 320
        // the height is 1920 * 320 / 1080, rounded to 569, so it is scaled to 569 × 320 as stored
        // and then turned to 320 × 569. Turning after scaling moves far fewer pixels.
        const int uprightW = sideways ? frame.height : frame.width, uprightH = sideways ? frame.width : frame.height;
        const int w = width, h = std::max(1, int(std::lround(double(uprightH) * w / uprightW)));
        const int storedW = sideways ? h : w, storedH = sideways ? w : h;
        platform::av::Scaler scaler;
        if (!platform::av::fitScaler(scaler, frame.width, frame.height, AVPixelFormat(frame.format), storedW, storedH,
                                     AV_PIX_FMT_BGRA))
            return;
        Thumbnail t{storedW, storedH, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        std::uint8_t* planes[4] = {t.bgra.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {storedW * 4, 0, 0, 0};
        // sws_scale returns the number of rows it wrote; with none, there is no thumbnail.
        if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) > 0)
            made = turned(std::move(t), turn);
    });
    return made;
}

std::vector<BackgroundFile> listBackgroundFiles(const fs::path& folder)
{
    struct Found {
        BackgroundFile file;
        std::optional<std::int64_t> born;
    };
    std::vector<Found> found;
    std::error_code ec;
    // A folder that is missing or can't be read sets `ec` and ends the loop, giving an empty list
    // rather than an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec`, which ends the loop: an entry whose kind can't be read is skipped
        // and the walk goes on.
        std::error_code kindError;
        if (!it->is_regular_file(kindError))
            continue;
        const fs::path& file = it->path();
        const std::string id = file.filename().string();
        if (id.starts_with(partialPrefix))
            continue;
        const std::string ext = lowerExtension(file);
        if (ext == "window") {
            // A window file that can't be read as a pick is left out of the list.
            if (auto pick = readWindowFile(file))
                found.push_back({{id, file, false, std::nullopt, std::move(*pick)}, birthTime(file)});
            continue;
        }
        // A window's tile picture is no background of its own.
        if (ext == "jpg" && fs::is_regular_file(fs::path(file).replace_extension(".window"), kindError))
            continue;
        found.push_back({{id, file, isMovieExtension(lowerExtension(file))}, birthTime(file)});
    }
    // Oldest first; no creation time sorts as the most distant past.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.born.value_or(INT64_MIN) < b.born.value_or(INT64_MIN);
    });
    std::vector<BackgroundFile> out;
    // Pictures and videos are checked by decoding at every listing, so a file damaged since it was
    // added drops out, and a full folder takes time. Windows were already parsed above.
    for (Found& f : found)
        if (f.file.window || !problemOf(f.file.url, f.file.isVideo, f.file.id))
            out.push_back(std::move(f.file));
    return out;
}

std::vector<BackgroundFile> listLinkFiles(const fs::path& folder)
{
    struct Found {
        fs::path file;
        std::optional<std::int64_t> born;
    };
    const auto listed = [&](std::string_view ext) {
        std::vector<Found> found;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            if (it->is_regular_file(kindError) && lowerExtension(it->path()) == ext)
                found.push_back({it->path(), birthTime(it->path())});
        }
        // Same order as the other listing: oldest first, unknown times before all others, ties as
        // the folder gave them.
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return a.born.value_or(INT64_MIN) < b.born.value_or(INT64_MIN);
        });
        return found;
    };
    auto text = [](const fs::path& file) -> std::optional<std::string> {
        // Small files only: a link.
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec || size > 64 * 1024)
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that couldn't be opened leaves the stream neither good nor at its end.
        if (!in.good() && !in.eof())
            return std::nullopt;
        return bytes;
    };
    std::vector<BackgroundFile> out;
    // A file that is too large, unreadable or no video link is passed over without a message. The
    // parser trims the text, so a line break at its end does no harm.
    for (const Found& f : listed("link"))
        if (auto t = text(f.file))
            if (auto site = WebSite::parse(*t))
                out.push_back({f.file.filename().string(), f.file, true, site, std::nullopt});
    return out;
}

std::vector<BackgroundFile> listBackgrounds(const fs::path& folder, const fs::path& linksFolder)
{
    // Windows share the pictures' folder but are listed last, after the links.
    std::vector<BackgroundFile> files = listBackgroundFiles(folder);
    // The stable partition keeps both groups oldest first; `windows` points at the first window,
    // or at the end when there is none.
    const auto windows = std::stable_partition(files.begin(), files.end(),
                                               [](const BackgroundFile& b) { return !b.window; });
    std::vector<BackgroundFile> out(std::make_move_iterator(files.begin()), std::make_move_iterator(windows));
    for (auto& link : listLinkFiles(linksFolder))
        out.push_back(std::move(link));
    // Moves the part from `windows` on, which the first move left alone, so no element is moved
    // twice.
    out.insert(out.end(), std::make_move_iterator(windows), std::make_move_iterator(files.end()));
    return out;
}

std::optional<capture::WindowPick> readWindowFile(const fs::path& file)
{
    // A pick is a few short texts: anything large is no pick.
    platform::JsonLimits limits;
    limits.maxBytes = 64 * 1024;
    limits.maxDepth = 8;
    limits.maxValues = 1000;
    const auto json = platform::readJsonFile(file, nullptr, limits);
    if (!json)
        return std::nullopt;
    return capture::windowPickFromJson(*json);
}

bool writeWindowFile(const fs::path& file, const capture::WindowPick& pick, std::string* problem)
{
    // Filled in whether or not the caller wants the reason; `problem` is touched only on failure.
    std::string why;
    if (platform::writeFileAtomically(file, capture::toJson(pick).dump(), &why))
        return true;
    if (problem)
        *problem = why;
    return false;
}

AddedSlides addSlideFiles(SlideList& slides, const std::vector<fs::path>& sources, const fs::path& folder)
{
    AddedSlides added;
    for (const fs::path& source : sources) {
        std::string problem;
        // A source that fails doesn't stop the rest: each one ends up as either an id or a
        // problem, in the order given. The slide list hears of a file only once it is in the
        // folder.
        if (auto id = addBackgroundFile(source, folder, &problem)) {
            slides.markSlideOnly(*id);
            slides.add(*id);
            added.ids.push_back(*id);
        } else {
            added.problems.push_back(problem);
        }
    }
    return added;
}

void deleteSlideBackground(SlideList& slides, const BackgroundFile& background)
{
    // The list is told first, while the file still exists.
    slides.forget(background.id);
    std::error_code ignored;  // a file already gone is fine
    fs::remove(background.url, ignored);
    // A link's or window's tile picture goes with it.
    if (background.site || background.window)
        fs::remove(listPictureOf(background.url), ignored);
}

}  // namespace presenter
