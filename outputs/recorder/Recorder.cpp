#include "outputs/recorder/Recorder.h"

#include "platform/Cores.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/HostClock.h"
#include "platform/CText.h"
#include "platform/Log.h"
#include "platform/SettingKeys.h"
#include "platform/UniqueFd.h"
#include "platform/av/AvHandles.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace outputs {

namespace {

constexpr int videoTimeScale = 90000;
constexpr int audioRate = MicCapture::sampleRate;
constexpr double syncEverySeconds = 1.0;
constexpr float silenceLevel = 0.0000001f;

// What a failed recording reports to the user: plain words for what a disk does, FFmpeg's otherwise.
std::string errorWords(int code)
{
    switch (code) {
    case AVERROR(ENOSPC): return "the disk is full";
    case AVERROR(EDQUOT): return "your disk quota is used up";
    case AVERROR(EROFS): return "the disk can only be read";
    case AVERROR(EFBIG): return "the movie grew larger than the disk allows for one file";
    case AVERROR(EIO): return "the disk could not be written to";
    default: return platform::av::errorText(code);
    }
}

void logWarning(const std::string& text)
{
    platform::log(platform::Category::frames, platform::Level::warning, text);
}

// The movie's colour, on the encoder and on each picture alike: BT.709 throughout, limited range.
template <class Coded>
void markBT709(Coded* x)
{
    x->color_primaries = AVCOL_PRI_BT709;
    x->color_trc = AVCOL_TRC_BT709;
    x->colorspace = AVCOL_SPC_BT709;
    x->color_range = AVCOL_RANGE_MPEG;
}

// A stream of the movie carrying what `codec` makes.
AVStream* addStream(AVFormatContext* format, const AVCodecContext* codec)
{
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->time_base = codec->time_base;
    avcodec_parameters_from_context(stream->codecpar, codec);
    return stream;
}

// BGRA (full range) to I420 with BT.709 limited-range coefficients, for pictures already of the movie's
// size: several times quicker than the general scaler. Chroma is the mean of each 2×2 block.
__attribute__((optimize("O3", "tree-vectorize"))) void bgraToI420(const std::uint8_t* src, std::size_t srcStride,
                                                                  int w, int h, std::uint8_t* const dst[3],
                                                                  const int dstStride[3])
{
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src + srcStride * std::size_t(y);
        std::uint8_t* d = dst[0] + std::ptrdiff_t(dstStride[0]) * y;
        for (int x = 0; x < w; ++x) {
            const int b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
            d[x] = std::uint8_t(16 + ((47 * r + 157 * g + 16 * b + 128) >> 8));
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        const std::uint8_t* s0 = src + srcStride * std::size_t(2 * y);
        const std::uint8_t* s1 = s0 + srcStride;
        std::uint8_t* u = dst[1] + std::ptrdiff_t(dstStride[1]) * y;
        std::uint8_t* v = dst[2] + std::ptrdiff_t(dstStride[2]) * y;
        for (int x = 0; x < w / 2; ++x) {
            const int b = s0[8 * x] + s0[8 * x + 4] + s1[8 * x] + s1[8 * x + 4];
            const int g = s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5];
            const int r = s0[8 * x + 2] + s0[8 * x + 6] + s1[8 * x + 2] + s1[8 * x + 6];
            u[x] = std::uint8_t(128 + ((-26 * r - 86 * g + 112 * b + 512) >> 10));
            v[x] = std::uint8_t(128 + ((112 * r - 102 * g - 10 * b + 512) >> 10));
        }
    }
}

// The movies this process is writing: cleaning up empty recordings must never touch one of them.
std::mutex writingLock;
std::set<fs::path> writingNow;

fs::path sameAlways(const fs::path& file)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(file, ec);
    return ec ? fs::absolute(file).lexically_normal() : canonical;
}

// Holds a movie's name in the list above while it lives.
struct MovieClaim {
    fs::path file;
    explicit MovieClaim(const fs::path& movie)
        : file(sameAlways(movie))
    {
        std::lock_guard lock(writingLock);
        writingNow.insert(file);
    }
    ~MovieClaim()
    {
        std::lock_guard lock(writingLock);
        writingNow.erase(file);
    }
    MovieClaim(const MovieClaim&) = delete;
    MovieClaim& operator=(const MovieClaim&) = delete;
};

}  // namespace

// Everything FFmpeg. After construction only the video queue touches the video half; the audio half
// is used under the recorder's sound lock; the muxer under muxMutex. Members go in reverse order: the
// muxer before its writer, the file last.
struct Recorder::Encoder {
    platform::UniqueFD fd;
    double lastSync = 0;  // under muxMutex (the writer runs inside it)
    std::atomic<bool> syncing{false};
    // fdatasync can take long on a slow disk: it runs here, never on the audio or video thread.
    std::unique_ptr<platform::DispatchQueue> syncQueue = std::make_unique<platform::DispatchQueue>(
        "quillora.record.sync", platform::QoS::utility);
    platform::av::IOContext io;
    platform::av::OutputFormat format;
    platform::av::CodecContext video;
    AVStream* videoStream = nullptr;
    platform::av::Frame picture;
    platform::av::Scaler scaler;
    int scalerWidth = 0, scalerHeight = 0;
    platform::av::Packet videoPacket;

    platform::av::CodecContext audio;
    AVStream* audioStream = nullptr;
    platform::av::Frame sound;
    platform::av::Packet audioPacket;
    std::vector<float> pending;             // samples waiting for a whole encoder frame
    std::optional<std::int64_t> audioNext;  // sample index (movie time) of the next incoming sample
    std::int64_t audioPts = 0;              // sample index of pending[0]

    std::mutex muxMutex;
    // guarded by muxMutex
    std::optional<std::string> writeError;
    bool headerWritten = false;
    std::function<void(const std::string&)> onFailure;
    std::unique_ptr<MovieClaim> claim;  // set once the file exists

    // Under muxMutex: the first failure stops the writing. Returns who to tell (once), to be called
    // after the lock is let go.
    std::function<void(const std::string&)> fail(std::string text)
    {
        if (writeError)
            return {};
        writeError = std::move(text);
        return std::exchange(onFailure, nullptr);
    }

    ~Encoder()
    {
        syncQueue.reset();  // finishes a sync in flight before the file is closed
    }

    static int writePacket(void* opaque, std::uint8_t* data, int size)
    {
        auto* self = static_cast<Encoder*>(opaque);
        int left = size;
        while (left > 0) {
            const ssize_t n = ::write(self->fd.get(), data, std::size_t(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            data += n;
            left -= int(n);
        }
        // Each fragment reaches the disk within about a second, not only the page cache.
        const double now = platform::HostClock::now();
        if (now - self->lastSync >= syncEverySeconds && !self->syncing.exchange(true)) {
            self->lastSync = now;
            self->syncQueue->async([self] {
                ::fdatasync(self->fd.get());
                self->syncing = false;
            });
        }
        return size;
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<Encoder*>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(self->fd.get(), &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(self->fd.get(), off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : std::int64_t(at);
    }

    // Writes one encoded packet; remembers the first failure and writes nothing after it.
    void write(AVPacket* packet, AVCodecContext* codec, AVStream* stream)
    {
        std::function<void(const std::string&)> tell;
        std::string text;
        {
            std::lock_guard lock(muxMutex);
            if (writeError) {
                av_packet_unref(packet);
                return;
            }
            if (packet->duration == 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO)
                packet->duration = av_rescale_q(1, av_inv_q(codec->framerate), codec->time_base);  // nominal frame
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int rc = av_interleaved_write_frame(format.get(), packet);
            // A fragment that could not be written shows on the file's writer, not always in rc.
            const int code = io->error < 0 ? io->error : rc;
            if (code < 0) {
                tell = fail(errorWords(code));
                text = *writeError;
            }
        }
        if (tell)
            tell(text);
    }

    void noteError(const std::string& what, int rc)
    {
        std::function<void(const std::string&)> tell;
        std::string text;
        {
            std::lock_guard lock(muxMutex);
            tell = fail(what + ": " + errorWords(rc));
            text = writeError.value_or("");
        }
        if (tell)
            tell(text);
    }

    bool failed()
    {
        std::lock_guard lock(muxMutex);
        return writeError.has_value();
    }

    void encodeVideo(AVFrame* frame) { encode(video.get(), videoStream, videoPacket.get(), frame); }
    void encodeSound(AVFrame* frame) { encode(audio.get(), audioStream, audioPacket.get(), frame); }

    // Sends one frame (none flushes) and writes every packet that comes out.
    void encode(AVCodecContext* codec, AVStream* stream, AVPacket* packet, AVFrame* frame)
    {
        int rc = avcodec_send_frame(codec, frame);
        if (rc < 0 && rc != AVERROR_EOF) {
            noteError("encoding failed", rc);
            return;
        }
        for (;;) {
            rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0) {
                noteError("encoding failed", rc);
                return;
            }
            write(packet, codec, stream);
        }
    }
};

std::shared_ptr<Recorder> Recorder::create(const fs::path& file, int width, int height, bool withSound,
                                           std::int64_t videoBitRate, Options options)
{
    return std::shared_ptr<Recorder>(new Recorder(file, width, height, withSound, videoBitRate, std::move(options)));
}

Recorder::Recorder(const fs::path& file, int width, int height, bool withSound, std::int64_t videoBitRate,
                   Options options)
    : url_(file)
    , width_(width)
    , height_(height)
    , options_(std::move(options))
    , encoder_(std::make_unique<Encoder>())
{
    Encoder& e = *encoder_;
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        throw RecorderError("The movie size " + std::to_string(width) + "×" + std::to_string(height) +
                                " is not possible (width and height must be even and positive).",
                            1);

    // The file: created here, never replacing another one.
    e.fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!e.fd.isValid()) {
        const int err = errno;
        throw RecorderError("The file “" + file.filename().string() + "” couldn’t be created: " + platform::errorText(err) +
                                ".",
                            err);
    }
    e.claim = std::make_unique<MovieClaim>(file);
    // Called once, by whichever thread's write failed first.
    e.onFailure = [this](const std::string& why) {
        std::function<void(const std::string&)> tell;
        {
            std::lock_guard lock(failureLock_);
            writeFailure_ = why;
            tell = std::exchange(onFailure_, nullptr);
        }
        if (tell)
            tell(why);
    };
    auto fail = [&](const std::string& what, int code) -> RecorderError {
        ::unlink(file.c_str());
        return RecorderError(what, code);
    };

    const int ioSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    e.io.reset(ioBuffer ? avio_alloc_context(ioBuffer, ioSize, 1, &e, nullptr, &Encoder::writePacket, &Encoder::seek)
                        : nullptr);
    if (!e.io)
        av_free(ioBuffer);
    int rc = 0;
    e.format = platform::av::makeOutput("mp4", nullptr, rc);
    if (!e.format || !e.io)
        throw fail("The movie writer couldn’t be made.", 1);
    e.format->pb = e.io.get();
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    // Video: H.264 High, BT.709 throughout.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        throw fail("The H.264 encoder (libx264) is not available.", 1);
    e.video.reset(avcodec_alloc_context3(h264));
    e.video->width = width;
    e.video->height = height;
    e.video->pix_fmt = AV_PIX_FMT_YUV420P;
    e.video->time_base = AVRational{1, videoTimeScale};
    e.video->framerate = AVRational{30, 1};
    e.video->bit_rate = videoBitRate;
    e.video->rc_max_rate = videoBitRate * 3 / 2;
    e.video->rc_buffer_size = int(std::min<std::int64_t>(videoBitRate * 2, INT_MAX));
    e.video->gop_size = 60;
    e.video->max_b_frames = 0;  // pictures in order: the movie starts at 0 and a cut-off file loses less
    markBT709(e.video.get());
    e.video->sample_aspect_ratio = AVRational{1, 1};
    e.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const EncoderChoice choice = options_.preset.empty() ? recorderEncoder()
                                                         : EncoderChoice{options_.preset, options_.x264Params};
    av_opt_set(e.video->priv_data, "preset", choice.preset.c_str(), 0);
    // No separate look-ahead thread with pictures of its own: the look-ahead runs with the encoding.
    std::string x264Params = choice.x264Params;
    if (x264Params.find("sync-lookahead") == std::string::npos)
        x264Params += std::string(x264Params.empty() ? "" : ":") + "sync-lookahead=0";
    av_opt_set(e.video->priv_data, "x264-params", x264Params.c_str(), 0);
    av_opt_set(e.video->priv_data, "profile", "high", 0);
    // Each picture x264 looks ahead at is about 12 MB at 1080p; five are enough for its rate control
    // to shape 60-picture groups, and explicit settings above still win.
    if (choice.x264Params.find("rc-lookahead") == std::string::npos)
        av_opt_set_int(e.video->priv_data, "rc-lookahead", recorderLookahead, 0);
    // Each of x264's frame threads holds pictures of its own, about 20 MB at 1080p; left to itself it
    // takes one and a half per core (12 threads, 400 MB on 8 cores). Two keep ahead of 30 a second,
    // sharing each picture (one slice each) rather than holding one each.
    e.video->thread_count = recorderThreads();
    e.video->thread_type = FF_THREAD_SLICE;
    if (rc = avcodec_open2(e.video.get(), h264, nullptr); rc < 0)
        throw fail("The H.264 encoder refused the settings: " + platform::av::errorText(rc) + ".", rc);
    e.videoStream = addStream(e.format.get(), e.video.get());
    e.picture = platform::av::makeFrame();
    e.videoPacket = platform::av::makePacket();
    if (!e.picture || !e.videoPacket)
        throw fail("Out of memory for the movie pictures.", ENOMEM);
    e.picture->format = AV_PIX_FMT_YUV420P;
    e.picture->width = width;
    e.picture->height = height;
    markBT709(e.picture.get());
    if (av_frame_get_buffer(e.picture.get(), 64) < 0)
        throw fail("Out of memory for the movie pictures.", ENOMEM);

    // Sound: the microphone, when asked and available; otherwise the movie goes on without it.
    if (withSound) {
        std::unique_ptr<MicCapture> mic;
        if (options_.openMicrophone) {
            mic = options_.openMicrophone();
        } else {
            const std::string saved = options_.settings
                                          ? options_.settings->string(platform::keys::micID).value_or("")
                                          : "";
            mic = outputs::openMicrophone(saved, "quillora.record.audio");
        }
        const AVCodec* aac = mic ? avcodec_find_encoder(AV_CODEC_ID_AAC) : nullptr;
        if (aac)
            e.audio.reset(avcodec_alloc_context3(aac));
        if (e.audio) {
            e.audio->sample_rate = audioRate;
            e.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
            av_channel_layout_default(&e.audio->ch_layout, 1);
            e.audio->bit_rate = 128000;
            e.audio->time_base = AVRational{1, audioRate};
            e.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(e.audio.get(), aac, nullptr) < 0)
                e.audio.reset();
        }
        // The capture runs from here on; its blocks are dropped until the first picture arrives.
        // It is stopped before anything it touches goes (finish, destructor, or member order on a throw).
        if (e.audio && mic->start([this](float* samples, int count, double hostTime) {
                handleAudio(samples, count, hostTime);
            })) {
            e.audioStream = addStream(e.format.get(), e.audio.get());
            e.sound = platform::av::makeFrame();
            e.audioPacket = platform::av::makePacket();
            e.sound->format = AV_SAMPLE_FMT_FLTP;
            e.sound->sample_rate = audioRate;
            av_channel_layout_default(&e.sound->ch_layout, 1);
            e.sound->nb_samples = e.audio->frame_size;
            av_frame_get_buffer(e.sound.get(), 0);
            e.pending.reserve(std::size_t(e.audio->frame_size) * 16);
            micName_ = mic->name();
            mic_ = std::move(mic);
            {
                std::lock_guard lock(lock_);
                hasAudio_ = true;
            }
        } else {
            if (mic)
                logWarning("recording: the microphone could not be started; the movie has no sound");
            e.audio.reset();
        }
    }

    // Fragmented MP4: a moov first, then self-contained fragments, so a cut-off file still plays.
    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&muxOptions, "frag_duration", "1000000", 0);
    av_dict_set(&muxOptions, "flush_packets", "1", 0);
    rc = avformat_write_header(e.format.get(), &muxOptions);
    av_dict_free(&muxOptions);
    if (rc < 0)
        throw fail("The movie file couldn’t be started: " + platform::av::errorText(rc) + ".", rc);
    avio_flush(e.io.get());
    e.headerWritten = true;
    e.lastSync = platform::HostClock::now();

    videoQueue_ = std::make_unique<platform::DispatchQueue>("quillora.record.video", platform::QoS::userInitiated);
}

Recorder::~Recorder()
{
    if (mic_)
        mic_->stop();
    bool closeNeeded = false;
    {
        std::lock_guard lock(lock_);
        closeNeeded = !finished_ && lastVideo_.has_value();
        finished_ = true;
    }
    if (closeNeeded && videoQueue_)  // never finished by the owner: keep what was written
        videoQueue_->sync([this] { finalize(nullptr); });
    videoQueue_.reset();  // waits for the queue unless we are on it
}

void Recorder::setOnSilence(std::function<void(bool)> handler)
{
    std::lock_guard lock(lock_);
    onSilence_ = std::move(handler);
}

void Recorder::setOnFailure(std::function<void(const std::string&)> handler)
{
    std::lock_guard lock(failureLock_);
    if (!writeFailure_)
        onFailure_ = std::move(handler);
}

std::optional<std::string> Recorder::failure() const
{
    {
        std::lock_guard lock(lock_);
        if (failure_)
            return failure_;
    }
    std::lock_guard lock(failureLock_);
    return writeFailure_;
}

std::uint64_t Recorder::droppedFrames() const
{
    std::lock_guard lock(lock_);
    return dropped_;
}

std::uint64_t Recorder::writtenFrames() const
{
    std::lock_guard lock(lock_);
    return written_;
}

void Recorder::appendFrame(const platform::PixelBufferRef& picture)
{
    appendFrame(picture, platform::HostClock::now());
}

void Recorder::appendFrame(const platform::PixelBufferRef& picture, double hostTime)
{
    if (!picture)
        return;
    std::int64_t pts;
    {
        std::lock_guard lock(lock_);
        if (finished_)
            return;
        if (!started_) {
            started_ = true;
            sessionStart_ = hostTime;
        }
        pts = std::llround((hostTime - sessionStart_) * videoTimeScale);
        const bool ready = pendingFrames_ < options_.maxPendingFrames;
        const bool later = !lastVideo_ || (hostTime > *lastVideo_ && pts > lastVideoPts_);
        if (!ready || !later || pts < 0) {
            ++dropped_;
            return;
        }
        lastVideo_ = hostTime;
        lastVideoPts_ = pts;
        ++pendingFrames_;
    }
    // Held, not copied: the buffer goes back to its pool once encoded.
    videoQueue_->async([this, picture, pts] {
        encodePicture(picture, pts);
        std::lock_guard lock(lock_);
        --pendingFrames_;
        ++written_;
    });
}

void Recorder::encodePicture(const platform::PixelBufferRef& picture, std::int64_t pts)
{
    Encoder& e = *encoder_;
    if (e.failed())
        return;
    if (int rc = av_frame_make_writable(e.picture.get()); rc < 0) {
        e.noteError("no picture memory", rc);
        return;
    }

    // Fit the picture inside the movie keeping its shape; the rest is black.
    const int sw = picture->width();
    const int sh = picture->height();
    int fw = width_, fh = height_;
    if (std::int64_t(sw) * height_ != std::int64_t(sh) * width_) {
        const double scale = std::min(double(width_) / sw, double(height_) / sh);
        fw = std::clamp(int(std::lround(sw * scale / 2)) * 2, 2, width_);
        fh = std::clamp(int(std::lround(sh * scale / 2)) * 2, 2, height_);
    }
    const int x = (width_ - fw) / 4 * 2;
    const int y = (height_ - fh) / 4 * 2;
    if (fw != width_ || fh != height_) {
        for (int r = 0; r < height_; ++r)
            std::memset(e.picture->data[0] + std::ptrdiff_t(r) * e.picture->linesize[0], 16, std::size_t(width_));
        for (int r = 0; r < height_ / 2; ++r) {
            std::memset(e.picture->data[1] + std::ptrdiff_t(r) * e.picture->linesize[1], 128,
                        std::size_t(width_ / 2));
            std::memset(e.picture->data[2] + std::ptrdiff_t(r) * e.picture->linesize[2], 128,
                        std::size_t(width_ / 2));
        }
    }
    if (sw == width_ && sh == height_) {
        bgraToI420(picture->data(), picture->bytesPerRow(), sw, sh, e.picture->data, e.picture->linesize);
    } else {
        if (!e.scaler || e.scalerWidth != sw || e.scalerHeight != sh) {
            e.scaler.reset(sws_getContext(sw, sh, AV_PIX_FMT_BGRA, fw, fh, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr));
            if (!e.scaler) {
                e.noteError("no picture converter", AVERROR(EINVAL));
                return;
            }
            // Full-range RGB in, BT.709 limited-range YUV out.
            sws_setColorspaceDetails(e.scaler.get(), sws_getCoefficients(SWS_CS_ITU709), 1,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
            e.scalerWidth = sw;
            e.scalerHeight = sh;
        }
        const std::uint8_t* src[4] = {picture->data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {int(picture->bytesPerRow()), 0, 0, 0};
        std::uint8_t* dst[4] = {e.picture->data[0] + std::ptrdiff_t(y) * e.picture->linesize[0] + x,
                                e.picture->data[1] + std::ptrdiff_t(y / 2) * e.picture->linesize[1] + x / 2,
                                e.picture->data[2] + std::ptrdiff_t(y / 2) * e.picture->linesize[2] + x / 2, nullptr};
        sws_scale(e.scaler.get(), src, srcStride, 0, sh, dst, e.picture->linesize);
    }
    e.picture->pts = pts;
    e.encodeVideo(e.picture.get());
}

void Recorder::handleAudio(float* samples, int count, double hostTime)
{
    double sessionStart;
    {
        std::lock_guard lock(lock_);
        if (!started_ || finished_ || !lastVideo_ || !hasAudio_)
            return;
        sessionStart = sessionStart_;  // fixed once the first picture came
    }
    // From here on only the sound lock is held: pictures are taken and encoded meanwhile.
    std::lock_guard sound(soundLock_);
    if (soundClosed_ || encoder_->failed())
        return;
    if (samples == nullptr)
        count = 0;
    watchSilence(samples, count);
    if (count == 0)
        return;

    level_.process(samples, count);

    // Voice changer and sound mix (passing through unchanged until the voice subsystem supplies them).
    double delay = 0;
    if (options_.sound.liveVoiceSettings) {
        const VoiceSettings settings = options_.sound.liveVoiceSettings();
        if (settings.anyOn() && !voice_ && options_.sound.makeVoiceProcessor)
            voice_ = options_.sound.makeVoiceProcessor();
        if (voice_) {
            if (!voice_->process(samples, count, settings))
                return;  // still filling its delay
            delay = double(voice_->held()) / audioRate;
        }
    }
    const double blockTime = hostTime - delay;
    if (options_.sound.mix)
        options_.sound.mix(samples, count, blockTime, mixed_);

    if (lastAudioEnd_ && blockTime < *lastAudioEnd_ - 48.0 / audioRate)
        return;  // out of time order
    lastAudioEnd_ = blockTime + double(count) / audioRate;
    writeAudio(samples, count, blockTime - sessionStart);
}

// Under soundLock_. Tells the owner once the microphone has sent a second of digital silence, and
// again when sound comes back.
void Recorder::watchSilence(const float* samples, int count)
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    if (count == 0 || peak < silenceLevel)
        silentFor_ += double(count) / audioRate;
    else
        silentFor_ = 0;
    const bool changed = (silentFor_ >= 1.0 && !warnedSilent_) || (silentFor_ == 0 && warnedSilent_);
    if (!changed)
        return;
    warnedSilent_ = !warnedSilent_;
    std::lock_guard lock(lock_);
    if (onSilence_)
        onSilence_(warnedSilent_);
}

// Under soundLock_. Places the block on the movie's sound timeline (`movieTime`: seconds since the
// first picture): sound from before the first picture is cut, a gap of more than 50 ms is filled with
// silence, smaller jitter is ignored.
void Recorder::writeAudio(const float* samples, int count, double movieTime)
{
    Encoder& e = *encoder_;
    std::int64_t at = std::llround(movieTime * audioRate);
    if (!e.audioNext) {
        if (at < 0) {
            const std::int64_t cut = std::min<std::int64_t>(-at, count);
            samples += cut;
            count -= int(cut);
            at = 0;
        }
        e.audioNext = at;
        e.audioPts = at;
    } else if (at > *e.audioNext + audioRate / 20) {
        // The microphone paused: silence keeps the sound in step with the pictures. Written in pieces,
        // so a long pause never needs a long buffer.
        static const std::vector<float> quiet(4096, 0.0f);
        std::int64_t gap = std::min<std::int64_t>(at - *e.audioNext, std::int64_t(audioRate) * 3600);
        while (gap > 0) {
            const int n = int(std::min<std::int64_t>(gap, std::int64_t(quiet.size())));
            queueAudio(quiet.data(), n);
            gap -= n;
        }
    }
    queueAudio(samples, count);
}

// Under soundLock_. Appends samples to the sound timeline and encodes every whole AAC frame.
void Recorder::queueAudio(const float* samples, int count)
{
    Encoder& e = *encoder_;
    e.pending.insert(e.pending.end(), samples, samples + count);
    *e.audioNext += count;
    const int frameSize = e.audio->frame_size;
    std::size_t used = 0;
    while (e.pending.size() - used >= std::size_t(frameSize)) {
        if (av_frame_make_writable(e.sound.get()) < 0)
            break;
        std::memcpy(e.sound->data[0], e.pending.data() + used, sizeof(float) * std::size_t(frameSize));
        e.sound->nb_samples = frameSize;
        e.sound->pts = e.audioPts;
        e.audioPts += frameSize;
        used += std::size_t(frameSize);
        e.encodeSound(e.sound.get());
    }
    e.pending.erase(e.pending.begin(), e.pending.begin() + std::ptrdiff_t(used));
}

void Recorder::finish(Completion completion)
{
    if (mic_)
        mic_->stop();
    bool wrote;
    {
        std::lock_guard lock(lock_);
        if (finished_)
            return;  // finishing twice is a caller error; the first finish stands
        finished_ = true;
        wrote = started_ && lastVideo_.has_value();
    }
    if (!wrote) {
        // Nothing recorded: no file.
        encoder_.reset();
        std::error_code ec;
        fs::remove(url_, ec);
        if (completion)
            completion(std::nullopt);
        return;
    }
    auto self = shared_from_this();
    videoQueue_->async([self, completion = std::move(completion)] { self->finalize(completion); });
}

void Recorder::finishThenDelete()
{
    finish([](std::optional<fs::path> file) {
        if (file) {
            std::error_code ec;
            fs::remove(*file, ec);
        }
    });
}

// On the video queue, after every picture handed over before finish.
void Recorder::finalize(Completion completion)
{
    Encoder& e = *encoder_;
    e.encodeVideo(nullptr);
    closeSound();
    std::optional<std::string> error;
    {
        std::lock_guard lock(e.muxMutex);
        const int rc = av_write_trailer(e.format.get());
        if (rc < 0 && !e.writeError)
            e.writeError = errorWords(rc);
        avio_flush(e.io.get());
        if (e.io->error < 0 && !e.writeError)
            e.writeError = errorWords(e.io->error);
        if (::fsync(e.fd.get()) != 0 && !e.writeError)
            e.writeError = errorWords(AVERROR(errno));
        error = e.writeError;
    }
    if (error) {
        // What was written up to the failure is a playable movie: keep it rather than delete it.
        logWarning("recording: writing " + url_.string() + " failed: " + *error);
        std::lock_guard lock(lock_);
        failure_ = *error;
    }
    if (completion)
        completion(error ? std::nullopt : std::optional<fs::path>(url_));
}

// On the video queue while finishing: the rest of the samples, then the flush. A block still being
// encoded is waited for; any block after this one is dropped.
void Recorder::closeSound()
{
    std::lock_guard sound(soundLock_);
    soundClosed_ = true;
    Encoder& e = *encoder_;
    if (!e.audio)
        return;
    if (!e.pending.empty() && av_frame_make_writable(e.sound.get()) >= 0) {
        const int n = int(std::min<std::size_t>(e.pending.size(), std::size_t(e.audio->frame_size)));
        std::memcpy(e.sound->data[0], e.pending.data(), sizeof(float) * std::size_t(n));
        e.sound->nb_samples = n;
        e.sound->pts = e.audioPts;
        e.encodeSound(e.sound.get());
        e.pending.clear();
    }
    e.encodeSound(nullptr);
}

int recorderThreads()
{
    return std::clamp(platform::allowedCores() / 2, 1, 2);
}

EncoderChoice recorderEncoder()
{
    const int cores = platform::allowedCores();
    // The frame engine needs about one core at 30 fps; the encoder must keep up on what is left.
    // The fastest preset keeps CABAC and the 8×8 transform: High profile and a third smaller files
    // for a few milliseconds a picture.
    if (cores >= 8)
        return {"veryfast", ""};
    if (cores >= 4)
        return {"superfast", ""};
    return {"ultrafast", "cabac=1:8x8dct=1"};
}

// ---- Recording files

RecordingFormat recordingFormat(bool vertical, std::int64_t recordingSize)
{
    RecordingFormat f = recordingSize == 720 ? RecordingFormat{1280, 720, 5'000'000}
                                             : RecordingFormat{1920, 1080, 10'000'000};
    if (vertical)
        std::swap(f.width, f.height);
    return f;
}

QString recordingFileName(const QDateTime& start, int counter)
{
    QString name = QStringLiteral("Quillora ") +
                   start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    if (counter > 1)
        name += QStringLiteral(" (%1)").arg(counter);
    return name + QStringLiteral(".mp4");
}

fs::path moviesFolder()
{
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty())
        videos = QDir::homePath() + QStringLiteral("/Videos");
    const fs::path folder = fs::path(videos.toStdString()) / "Quillora";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

fs::path newRecordingPath(const fs::path& folder, const QDateTime& start)
{
    for (int counter = 1;; ++counter) {
        fs::path candidate = folder / recordingFileName(start, counter).toStdString();
        std::error_code ec;
        if (!fs::exists(candidate, ec))
            return candidate;
    }
}

namespace {

std::uint64_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[at + std::size_t(i)];
    return value;
}

// The boxes of bytes[from, to): type and whether it lies whole inside; false when a box header
// makes no sense.
bool boxes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
           const std::function<bool(const std::string& type, std::size_t at, std::uint64_t size, bool whole)>& each)
{
    std::size_t at = from;
    while (at + 8 <= to) {
        std::uint64_t size = bigEndian(bytes, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > to)
                return each(std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4), at, 0, false);
            size = bigEndian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < header)
            return false;
        const bool whole = size <= to - at;
        if (!each(std::string(reinterpret_cast<const char*>(&bytes[at + 4]), 4), at, size, whole))
            return false;
        if (!whole)
            return true;
        at += std::size_t(size);
    }
    return true;
}

}  // namespace

bool holdsNoPicture(const fs::path& movie)
{
    // The header alone is a kilobyte or two; anything bigger holds pictures or isn't ours.
    constexpr std::uintmax_t most = 64 * 1024;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(movie, ec);
    if (ec || size < 8 || size > most)
        return false;
    std::vector<std::uint8_t> bytes(size);
    std::ifstream in(movie, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
        return false;
    // ftyp, then a moov made for fragments (its tracks hold no samples), then at most a fragment
    // header cut off before its pictures: nothing there can play.
    bool first = true, fragmentedMoov = false;
    const bool readable = boxes(bytes, 0, bytes.size(),
                                [&](const std::string& type, std::size_t at, std::uint64_t boxSize, bool whole) {
                                    if (first && type != "ftyp")
                                        return false;
                                    first = false;
                                    if (!whole)
                                        return type == "moof" && fragmentedMoov;
                                    if (type == "moov") {
                                        return boxes(bytes, at + 8, at + std::size_t(boxSize),
                                                     [&](const std::string& child, std::size_t, std::uint64_t, bool) {
                                                         fragmentedMoov = fragmentedMoov || child == "mvex";
                                                         return true;
                                                     });
                                    }
                                    return type == "ftyp" || type == "free" || type == "skip";
                                });
    return readable && fragmentedMoov;
}

std::vector<fs::path> removeEmptyRecordings(const fs::path& folder)
{
    static const QRegularExpression ours(
        QStringLiteral("^Quillora \\d{4}-\\d\\d-\\d\\d at \\d\\d\\.\\d\\d\\.\\d\\d( \\(\\d+\\))?\\.mp4$"));
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path file = it->path();
        if (!ours.match(QString::fromStdString(file.filename().string())).hasMatch())
            continue;
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        {
            std::lock_guard lock(writingLock);
            if (writingNow.count(sameAlways(file)))
                continue;
        }
        if (!holdsNoPicture(file))
            continue;
        std::error_code gone;
        if (fs::remove(file, gone)) {
            platform::log(platform::Category::frames, platform::Level::info,
                          "recording: removed " + file.string() + ", cut off before its first picture");
            removed.push_back(file);
        }
    }
    return removed;
}

}  // namespace outputs
