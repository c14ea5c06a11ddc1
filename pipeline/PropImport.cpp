/*
 * Turns a picture or video file into a prop: a PNG or a video of cut frames, a JSON description
 * and a thumbnail, all in one folder. `make` runs the whole import and leaves the pixel work to
 * the PropCutout functions. A video is decoded from its start three times, to count, to measure
 * and to cut, so that its full-size pictures need not all be in memory together. Writing starts
 * only once the cutting is complete, and a failure during it removes the listed files again.
 */
#include "pipeline/PropImport.h"

#include "facetta/image/PictureFile.h"
#include "outputs/away/ClipReader.h"
#include "platform/av/AvHandles.h"

#include <QColor>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <system_error>

namespace pipeline::PropImport {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

int roundHalfAway(double v)
{
    return int(std::round(v));
}

// What was written so far; removed unless the import finishes.
struct Written {
    // A path goes in before its file is written, so a half-written file is removed as well.
    std::vector<fs::path> files;
    bool done = false;
    ~Written()
    {
        if (done)
            return;
        // The destructor also runs while an exception is on its way out, where a second one would
        // end the program; the error code form of remove reports failures without throwing.
        std::error_code ec;
        for (const auto& f : files)
            fs::remove(f, ec);
    }
};

Source fromPremultiplied(const facetta::image::Img& img)
{
    Source s;
    s.width = img.px.cols, s.height = img.px.rows;
    s.bgra.resize(std::size_t(s.width) * s.height * 4);
    // Copied row by row because a matrix row may be followed by padding, while a Source is packed.
    for (int y = 0; y < s.height; ++y) {
        const auto* row = img.px.ptr<std::uint8_t>(y);
        std::copy(row, row + s.width * 4, s.bgra.begin() + std::ptrdiff_t(y) * s.width * 4);
    }
    // Source holds straight colour, so the alpha is divided out. Clear pixels have no colour to
    // recover and opaque ones are already right.
    for (std::size_t i = 0; i < s.bgra.size(); i += 4) {
        const int a = s.bgra[i + 3];
        if (a >= 1 && a <= 254)
            for (int c = 0; c < 3; ++c)
                s.bgra[i + c] = std::uint8_t(std::min(255.0, s.bgra[i + c] / (a / 255.0) + 0.5));
    }
    return s;
}

Source fromBuffer(const platform::PixelBuffer& b)
{
    Source s;
    s.width = b.width(), s.height = b.height();
    // Filled row by row as it grows: a picture is never cleared first only to be overwritten.
    s.bgra.reserve(std::size_t(s.width) * s.height * 4);
    // Takes width × 4 bytes from each row, which leaves out any padding the platform's buffer has.
    for (int y = 0; y < s.height; ++y)
        s.bgra.insert(s.bgra.end(), b.row(y), b.row(y) + s.width * 4);
    return s;
}

// Every picture of the video in order to `visit` with its index and a way to read it (pictures that
// are passed over are never converted); `visit` answers whether to go on.
struct FrameReading {
    // Both functions refer to the current frame and to locals of readFrames, so they may be called
    // only during the visit and must not be stored.
    std::function<std::optional<Source>()> picture;
    // The green bytes the loop test compares (those of every seventh pixel), read without converting
    // the picture where its format allows.
    std::function<std::vector<std::uint8_t>()> greens;
};
using FrameVisit = std::function<bool(int index, const FrameReading& frame)>;
// Opens the file anew on each call, so every pass starts at the first picture with index 0. Throws
// a Failure when the file can't be opened; if no picture comes, it returns without a single visit
// and the caller has to notice.
void readFrames(const fs::path& file, const FrameVisit& visit)
{
    std::string why;
    auto reader = outputs::ClipReader::open(file, why);
    if (!reader)
        throw Failure("That video couldn't be read (" + (why.empty() ? std::string("unknown") : why) + ").");
    double time = 0;
    for (int index = 0;; ++index) {
        const AVFrame* frame = reader->nextFrame(time);
        if (!frame)
            return;
        FrameReading reading;
        reading.picture = [&]() -> std::optional<Source> {
            auto bgra = reader->toBgra(frame);
            if (!bgra)
                return std::nullopt;
            return fromBuffer(*bgra);
        };
        reading.greens = [&]() {
            std::vector<std::uint8_t> out;
            // 64 bits, so that width times height can't overflow an int.
            const std::int64_t pixels = std::int64_t(frame->width) * frame->height;
            out.reserve(std::size_t(pixels / 7 + 1));
            for (std::int64_t k = 0; k < pixels; k += 7) {
                // Turns the running pixel number into a position: with a width of 100, number 105
                // is column 5 of row 1.
                const auto g = outputs::ClipReader::greenAt(frame, int(k % frame->width), int(k / frame->width));
                if (!g) {
                    // Drops what was gathered and starts over from the converted picture, so one
                    // list never mixes two sources. Stepping 28 bytes from byte 1 again takes the
                    // green of every seventh pixel. If the conversion fails too, the list stays
                    // empty.
                    out.clear();
                    if (auto s = reading.picture())
                        for (std::size_t i = 1; i < s->bgra.size(); i += 28)
                            out.push_back(s->bgra[i]);
                    return out;
                }
                out.push_back(*g);
            }
            return out;
        };
        if (!visit(index, reading))
            return;
    }
}

QImage frameImage(const CutFrame& f)
{
    QImage image(f.width, f.height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < f.height; ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
            const int a = p[3];
            // The image format wants premultiplied colour: 200 under alpha 128 is stored as 100.
            // Clear pixels become 0, so the colour bled under them is lost here, while writeVideo
            // reads the CutFrame itself and keeps it.
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = a == 255 ? p[c] : std::uint8_t(std::trunc(p[c] * a / 255.0 + 0.5));
            row[x * 4 + 3] = p[3];
        }
    }
    return image;
}

void writeThumb(const CutFrame& f, const fs::path& file)
{
    // The longer side is at most 200 and small frames are not enlarged: 800 × 400 becomes 200 ×
    // 100. The lower limit of 1 keeps a very thin frame from rounding to no pixels.
    const double s = std::min(1.0, 200.0 / std::max(f.width, f.height));
    QImage thumb(std::max(1, int(f.width * s)), std::max(1, int(f.height * s)), QImage::Format_RGB32);
    // JPEG has no alpha, so the prop is drawn over a dark grey.
    thumb.fill(QColor::fromRgbF(0.17f, 0.17f, 0.18f));
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&thumb);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(thumb.rect(), frameImage(f));
    }
    thumb.save(QString::fromStdString(file.string()), "JPEG", 85);
}

// The cut frames as one H.264 video, each picture's colour above its alpha as grey.
void writeVideo(const std::vector<CutFrame>& frames, int w, int h, const fs::path& file, double rate)
{
    namespace av = platform::av;
    std::error_code ec;
    fs::remove(file, ec);
    // 4:2:0 video needs even sides, and a height rounded up to 8 puts the seam between colour and
    // alpha on an even row, so no chroma sample covers both. A 401 × 595 frame gives 402 × 600
    // halves and a 402 × 1200 video.
    const int W = w + w % 2, H8 = (h + 7) / 8 * 8;
    int code = 0;
    // Reads `code` at the moment it is called, so `code` must hold the error of the step that
    // failed, or 0 when there is none to describe.
    auto fail = [&](const std::string& what) -> Failure {
        return Failure("The prop video couldn't be " + what + " (" + (code ? av::errorText(code) : std::string()) +
                       ").");
    };
    av::OutputFormat out = av::makeOutput("mp4", file.string().c_str(), code);
    if (!out)
        throw fail("written");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw Failure("The prop video couldn't be written (the H.264 encoder libx264 is not available).");
    av::CodecContext enc(avcodec_alloc_context3(codec));
    enc->width = W;
    enc->height = 2 * H8;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // Ticks of 1/600 second, the unit of the pts set for each picture below.
    enc->time_base = {1, 600};
    enc->framerate = av_d2q(rate, 1000);
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
    // Limited range and BT.709 are only labels here; the scaler has to be set to the same values
    // below, or players would show shifted colours.
    enc->color_range = AVCOL_RANGE_MPEG;
    // 0.3 bits for each pixel of both halves, with a floor of 600000: 402 × 600 halves at 15
    // pictures a second give 2170800.
    enc->bit_rate = std::max<std::int64_t>(600000, std::int64_t(2.0 * W * H8 * rate * 0.3));
    // Without B-frames the packets leave the encoder in display order.
    enc->max_b_frames = 0;
    // About one key picture a second.
    enc->gop_size = std::max(1, roundHalfAway(rate));
    enc->profile = FF_PROFILE_H264_HIGH;
    enc->thread_count = 2;
    // Such a container keeps the codec's parameter sets in its header instead of in the packets.
    // The flag works only when set before the encoder is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", "veryfast", 0);
    code = avcodec_open2(enc.get(), codec, &opts);
    // avcodec_open2 leaves the options it didn't use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&opts);
    if (code < 0)
        throw fail("written");
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    // Copied after the encoder is open, because only then do its parameters include the header
    // data.
    if (!stream || avcodec_parameters_from_context(stream->codecpar, enc.get()) < 0)
        throw Failure("The prop video couldn't be written.");
    // Only a wish: writing the header may pick another time base, which is why drain converts
    // every packet's times.
    stream->time_base = enc->time_base;
    if ((code = avio_open(&out->pb, file.string().c_str(), AVIO_FLAG_WRITE)) < 0 ||
        (code = avformat_write_header(out.get(), nullptr)) < 0)
        throw fail("written");
    av::Scaler scaler;
    if (!av::fitScaler(scaler, W, 2 * H8, AV_PIX_FMT_BGRA, W, 2 * H8, AV_PIX_FMT_YUV420P))
        throw Failure("The prop video couldn't be written.");
    {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // swscale would otherwise convert with BT.601 coefficients. The input is full range (1),
        // the output limited (0); brightness stays 0, and contrast and saturation are 1.0 in 16.16
        // fixed point.
        sws_setColorspaceDetails(scaler.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    std::vector<std::uint8_t> bgra(std::size_t(W) * 2 * H8 * 4);
    av::Frame picture = av::makeFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = W;
    picture->height = 2 * H8;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        throw Failure("The prop video couldn't be written.");
    av::Packet packet = av::makePacket();
    // Empties the encoder after each picture and once more after the flush.
    auto drain = [&] {
        while ((code = avcodec_receive_packet(enc.get(), packet.get())) >= 0) {
            av_packet_rescale_ts(packet.get(), enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if ((code = av_interleaved_write_frame(out.get(), packet.get())) < 0)
                throw fail("written");
        }
        // EAGAIN means the encoder wants another picture and EOF that the flush is complete; both
        // are normal ends. `code` is then cleared so a later message doesn't quote them.
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
            throw fail("written");
        code = 0;
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CutFrame& f = frames[i];
        // Clears what the frame doesn't cover: the padding columns and rows are black in both
        // halves, which reads as alpha 0 in the lower one.
        std::fill(bgra.begin(), bgra.end(), 0);
        for (int y = 0; y < h && y < f.height; ++y)
            for (int x = 0; x < w && x < f.width; ++x) {
                const std::uint8_t* p = &f.rgba[(std::size_t(y) * f.width + x) * 4];
                std::uint8_t* c = &bgra[(std::size_t(y) * W + x) * 4];
                // The colour is written straight and opaque even where the alpha is 0. Chroma is
                // shared between neighbours and compression smears edges, so the bled colour keeps
                // black from creeping into the outline.
                c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = 255;
                // The same pixel's alpha, H8 rows further down and not h, so the padding rows lie
                // between the halves.
                std::uint8_t* m = &bgra[(std::size_t(H8 + y) * W + x) * 4];
                m[0] = m[1] = m[2] = p[3], m[3] = 255;
            }
        // The encoder may still hold the buffer of the picture sent before; this gives the frame a
        // buffer of its own before it is overwritten.
        if (av_frame_make_writable(picture.get()) < 0)
            throw Failure("The prop video couldn't be written.");
        const std::uint8_t* src[1] = {bgra.data()};
        const int stride[1] = {W * 4};
        sws_scale(scaler.get(), src, stride, 0, 2 * H8, picture->data, picture->linesize);
        // Worked out from the index rather than added up, so rounding doesn't build up: at 15
        // pictures a second the times are 0, 40, 80.
        picture->pts = std::llround(double(i) / rate * 600);
        if ((code = avcodec_send_frame(enc.get(), picture.get())) < 0)
            throw fail("written");
        drain();
    }
    // An empty frame tells the encoder that no more follow. The packets it still holds must be
    // drained before the trailer is written.
    if ((code = avcodec_send_frame(enc.get(), nullptr)) < 0)
        throw fail("finished");
    drain();
    if ((code = av_write_trailer(out.get())) < 0)
        throw fail("finished");
}

// Goes by the file name's extension alone, without opening the file. Whatever isn't known as an
// image is treated as a video by `make`.
bool isPicture(const fs::path& file)
{
    QMimeDatabase db;
    const auto type = db.mimeTypeForFile(QString::fromStdString(file.filename().string()),
                                         QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(QStringLiteral("image/"));
}

}  // namespace

// Splits at spaces, underscores and hyphens and joins the words with single spaces: "_red--apple"
// becomes "red apple". A name of separators alone gives an empty title.
std::string titleFor(const std::string& base)
{
    std::string spaced = base, out;
    for (char& c : spaced)
        if (c == '_' || c == '-')
            c = ' ';
    std::size_t i = 0;
    while (i < spaced.size()) {
        while (i < spaced.size() && spaced[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < spaced.size() && spaced[j] != ' ')
            ++j;
        if (j > i)
            out += (out.empty() ? "" : " ") + spaced.substr(i, j - i);
        i = j;
    }
    return out;
}

// Letters and digits of any script stay, the rest becomes underscores: "My--Cup (2)" gives
// "yours_my_cup_2_".
std::string nameFor(const std::string& base)
{
    QString lower = QString::fromStdString(base).toLower();
    QString cleaned;
    for (const QChar c : lower)
        cleaned += c.isLetterOrNumber() ? c : QChar('_');
    QString name = QStringLiteral("yours_") + cleaned;
    // Repeated because one replacement can leave a pair behind: three underscores become two, then
    // one.
    while (name.contains(QStringLiteral("__")))
        name.replace(QStringLiteral("__"), QStringLiteral("_"));
    return name.toStdString();
}

Result make(const fs::path& source, const fs::path& folder, const std::function<void(double)>& progress)
{
    const std::string base = source.stem().string();
    const std::string title = titleFor(base);
    const std::string name0 = nameFor(base);
    std::string name = name0;
    // The JSON file decides whether a name is taken; the number starts at 2, as in yours_cup, then
    // yours_cup_2.
    for (int n = 2; fs::exists(folder / ("prop_" + name + ".json")); ++n)
        name = name0 + "_" + std::to_string(n);
    fs::create_directories(folder);

    std::vector<CutFrame> cut;
    Crop crop;
    double fps = 1;
    bool video = false;
    if (isPicture(source)) {
        auto picture = facetta::image::readPicture(source);
        if (!picture)
            throw Failure("That picture couldn't be opened.");
        const Source s = fromPremultiplied(*picture);
        Mode mode;
        // Asked first, because a picture that is already cut out has no coloured border and
        // estimateBackground could refuse it.
        mode.ownAlpha = hasOwnAlpha(s);
        if (!mode.ownAlpha)
            mode.key = estimateBackground(s);
        Box box = Box::empty(s.width, s.height);
        frameBounds(s, s.width, s.height, mode, box);
        progress(0.35);
        crop = cropBox(box, s.width, s.height);
        if (auto f = cutFrame(s, s.width, s.height, crop, mode))
            cut.push_back(std::move(*f));
        progress(0.9);
    } else {
        video = true;
        // Used when the reader gives no positive rate.
        double rate = 30;
        {
            std::string why;
            auto reader = outputs::ClipReader::open(source, why, 2);
            if (!reader) {
                // Compares the reader's exact wording, so a change of those texts in ClipReader
                // has to be made here too.
                if (why == "it has no video" || why == "it is not a movie")
                    throw Failure("That file has no video in it.");
                throw Failure("That video couldn't be read (" + (why.empty() ? std::string("unknown") : why) + ").");
            }
            if (reader->frameRate() > 0)
                rate = reader->frameRate();
        }
        // Thins the video to around 15 pictures a second: a rate of 30 gives step 2, 60 gives 4,
        // and 24 gives 2 and so 12 a second. At most the first ten seconds are used, 300 pictures
        // at 30.
        const int step = std::max(1, roundHalfAway(rate / 15));
        const int limit = int(std::trunc(10 * rate));
        fps = rate / step;
        // Pass 1: how many pictures.
        std::optional<Source> first;
        std::vector<std::uint8_t> firstGreens;
        int count = 0;
        // Counts every picture up to the limit but converts only until one succeeds; that one
        // provides the size, the key and the green bytes for the loop test.
        readFrames(source, [&](int, const FrameReading& frame) {
            if (!first) {
                first = frame.picture();
                firstGreens = frame.greens();
            }
            return ++count < limit;
        });
        if (!count || !first)
            throw Failure("No frames could be read from that video.");
        // Rounds up, since index 0 is always chosen: 31 pictures with step 2 give 16.
        int N = (count + step - 1) / step;
        Mode mode;
        // One key for the whole video, so the background is judged the same way in every picture.
        // A video's own alpha isn't considered.
        mode.key = estimateBackground(*first);
        const int W = first->width, H = first->height;
        // Pass 2: the box over every chosen picture, and whether the last one loops back to the
        // first (then it is left out).
        Box box = Box::empty(W, H);
        int used = 0;
        readFrames(source, [&](int index, const FrameReading& frame) {
            if (index == count - 1 && count > 2) {
                const std::vector<std::uint8_t> lastGreens = frame.greens();
                if (firstGreens.size() == lastGreens.size()) {
                    double sum = 0;
                    for (std::size_t i = 0; i < firstGreens.size(); ++i)
                        sum += std::abs(int(firstGreens[i]) - int(lastGreens[i]));
                    // A mean difference below 1 in green counts as the same picture. Keeping it
                    // would show that picture twice in a row at each repeat. The visit ends before
                    // the picture can widen the box, and the lower count keeps it out of pass 3:
                    // 31 becomes 30 and N goes from 16 to 15.
                    if (firstGreens.empty() || sum / double(firstGreens.size()) < 1.0) {
                        --count;
                        N = (count + step - 1) / step;
                        return false;
                    }
                }
            }
            if (index % step == 0)
                if (auto s = frame.picture(); s && frameBounds(*s, W, H, mode, box)) {
                    ++used;
                    progress(std::min(used, N) * 0.35 / N);
                }
            // Pass 1 may have stopped at the limit, so the file can hold more pictures than
            // `count`; they must not be measured or cut.
            return index + 1 < count;
        });
        // Throws when no chosen picture had anything in front of the background.
        crop = cropBox(box, W, H);
        // Pass 3: the cut.
        readFrames(source, [&](int index, const FrameReading& frame) {
            if (index % step == 0)
                if (auto s = frame.picture())
                    if (auto f = cutFrame(*s, W, H, crop, mode)) {
                        cut.push_back(std::move(*f));
                        progress(0.35 + 0.55 * double(cut.size()) / N);
                    }
            return index + 1 < count;
        });
    }
    if (cut.empty())
        throw Failure("No frames could be cut out.");

    Written written;
    double feetRow = 0;
    json feet = json::array();
    for (const auto& f : cut) {
        // The lowest feet of all frames, used as the anchor's row, so one anchor serves the whole
        // animation; the feet list keeps each frame's own values.
        feetRow = std::max(feetRow, f.feet[1]);
        feet.push_back({f.feet[0], f.feet[1], f.feet[2]});
    }
    // A video that yields a single frame is stored as a PNG like a picture.
    if (video && cut.size() > 1) {
        const fs::path file = folder / ("prop_" + name + ".mp4");
        written.files.push_back(file);
        writeVideo(cut, crop.frameW, crop.frameH, file, fps);
    } else {
        const fs::path file = folder / ("prop_" + name + ".png");
        written.files.push_back(file);
        if (!frameImage(cut.front()).save(QString::fromStdString(file.string()), "PNG"))
            throw Failure("The prop picture couldn't be written.");
    }
    json meta = {{"frameW", crop.frameW},
                 {"frameH", crop.frameH},
                 {"cols", int(cut.size())},
                 {"count", int(cut.size())},
                 {"feet", feet},
                 {"srcH", roundHalfAway(crop.frameH / 0.45)},
                 {"anchor", {crop.frameW * 0.5, feetRow}},
                 {"title", title},
                 {"yours", true}};
    if (video)
        meta["fps"] = std::round(fps * 100) / 100;
    else
        meta["fps"] = 1;
    {
        const fs::path file = folder / ("prop_" + name + ".json");
        written.files.push_back(file);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << meta.dump();
        // Closed before the test, because an error can first appear when the buffered text is
        // flushed.
        out.close();
        if (!out)
            throw fs::filesystem_error("The prop's description couldn't be written", file,
                                       std::make_error_code(std::errc::io_error));
    }
    writeThumb(cut.front(), folder / ("prop_" + name + "_thumb.jpg"));
    // From here on the files stay; an exception before this line removes those listed in
    // `written`.
    written.done = true;
    progress(1);
    Result r;
    r.name = name;
    // Only a hint for the user: the import has succeeded and the prop is kept.
    if (crop.edge)
        r.note =
            "It touches the edge of the picture, so it may look cut off. Ask for \"empty space all around it\" next "
            "time.";
    return r;
}

}  // namespace pipeline::PropImport
