#include "facetta/torso/ClipVideo.h"

#include "facetta/image/Simd.h"
#include "platform/HostClock.h"
#include "platform/av/AvHandles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace facetta::torso {

namespace {

std::mutex& statsLock()
{
    static std::mutex m;
    return m;
}
ClipVideo::Stats& statsValue()
{
    static ClipVideo::Stats s;
    return s;
}

// n pixels of colour c times the green of mask m / 255 (rounded), with that green as their alpha.
void joinRow(const std::uint8_t* c, const std::uint8_t* m, std::uint8_t* d, int n)
{
    const cv::v_uint8x16 alpha = cv::v_reinterpret_as_u8(cv::v_setall_u32(0xff000000u));
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const cv::v_uint32x4 green = (cv::v_reinterpret_as_u32(cv::v_load(m + 4 * x)) >> 8) & cv::v_setall_u32(0xff);
        const cv::v_uint8x16 a = image::detail::spread(green);
        cv::v_store(d + 4 * x, cv::v_select(alpha, a, image::detail::mul255x16(cv::v_load(c + 4 * x), a)));
    }
    for (; x < n; ++x) {
        const int a = m[4 * x + 1];
        for (int k = 0; k < 3; ++k)
            d[4 * x + k] = std::uint8_t((c[4 * x + k] * a + 127) / 255);
        d[4 * x + 3] = std::uint8_t(a);
    }
}

}  // namespace

// The file being read: FFmpeg's demuxer and decoder for its first video track.
struct ClipVideo::Reader {
    std::filesystem::path url;
    platform::av::InputFormat format;
    platform::av::CodecContext decoder;
    platform::av::Frame frame = platform::av::makeFrame();
    platform::av::Packet packet = platform::av::makePacket();
    platform::av::Scaler scaler;
    int stream = -1;
    AVRational timeBase{1, 1};
    std::int64_t startPts = 0;
    bool draining = false;
    cv::Mat bgra;  // the two bands of the decoded picture that make a clip frame, over bgraBytes
    std::vector<std::uint8_t> bgraBytes;

    // (Re)opens `url`: demuxer, stream info, the first video track's decoder, its time base and
    // start; false, with no demuxer, when the file can't be read or has no video track of at least
    // w by 2 × h.
    bool open(double w, double h);
};

bool ClipVideo::Reader::open(double w, double h)
{
    decoder.reset();
    draining = false;
    stream = -1;
    int rc = 0;
    format = platform::av::openInput(url.c_str(), rc);
    if (format && avformat_find_stream_info(format.get(), nullptr) >= 0)
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                stream = int(i);
                break;
            }
    if (stream >= 0) {
        const AVStream* vs = format->streams[stream];
        if (vs->codecpar->width >= int(std::ceil(w)) && vs->codecpar->height >= 2 * int(std::ceil(h)))
            decoder = platform::av::openDecoder(vs, rc, 1);
        timeBase = vs->time_base;
        startPts = vs->start_time != AV_NOPTS_VALUE ? vs->start_time : 0;
    }
    if (!decoder || !frame || !packet) {
        format.reset();
        decoder.reset();
        return false;
    }
    return true;
}

int ClipVideo::wrappedDistance(int x, int count)
{
    if (count <= 0)
        return x;
    int d = ((x % count) + count) % count;
    if (d > count - 4)
        d -= count;
    return d;
}

std::shared_ptr<ClipVideo> ClipVideo::make(const std::filesystem::path& url, int ahead, bool loop, int count,
                                           int start, double fps, double w, double h)
{
    if (!(fps > 0) || !(w >= 1) || !(h >= 1))
        return nullptr;
    std::shared_ptr<ClipVideo> clip(new ClipVideo);
    auto reader = std::make_unique<Reader>();
    reader->url = url;
    if (!reader->open(w, h))
        return nullptr;
    clip->fps_ = fps;
    clip->w_ = w;
    clip->h_ = h;
    clip->ahead_ = std::max(2, ahead);
    clip->loop_ = loop && count > 1;
    clip->count_ = count;
    const int first = clip->loop_ ? std::clamp(start, 0, count - 1) : 0;
    clip->wanted_ = first;
    clip->reader_ = std::move(reader);
    if (!clip->openReader(first))
        return nullptr;
    for (int i = 0; i < clip->ahead_ && !clip->ended_; ++i)
        clip->readOne();
    {
        std::lock_guard l(clip->lock_);
        if (!clip->haveNear(first))
            return nullptr;
    }
    std::weak_ptr<ClipVideo> weak = clip;
    std::thread([weak] {
        pthread_setname_np(pthread_self(), "clip video");
        for (;;) {
            std::shared_ptr<ClipVideo> strong = weak.lock();
            if (!strong || !strong->pass())
                return;
        }
    }).detach();
    return clip;
}

ClipVideo::~ClipVideo()
{
    stop();
}

void ClipVideo::stop()
{
    std::lock_guard l(lock_);
    stopped_ = true;
    cond_.notify_all();
}

void ClipVideo::dropReader()
{
    std::lock_guard l(lock_);
    dropReader_ = true;
    cond_.notify_all();
}

void ClipVideo::rewind()
{
    std::lock_guard l(lock_);
    wanted_ = 0;
    cond_.notify_all();
}

ClipVideo::Stats ClipVideo::stats()
{
    std::lock_guard l(statsLock());
    return statsValue();
}

bool ClipVideo::haveNear(int w) const
{
    for (int j = w; j >= w - 3; --j) {
        int k = j;
        if (loop_)
            k = ((j % count_) + count_) % count_;
        else if (k < 0)
            continue;
        if (frames_.count(k))
            return true;
    }
    return false;
}

bool ClipVideo::openReader(int i)
{
    lastRead_ = i - 1;
    ended_ = false;
    parked_ = false;
    Reader& r = *reader_;
    // A seek that failed let go of the file: it is opened again.
    if (!r.format && !r.open(w_, h_))
        return false;
    const double seconds = std::max(0.0, i - 0.5) / fps_;
    const std::int64_t ts = r.startPts +
                            av_rescale_q(std::int64_t(std::llround(seconds * 600)), AVRational{1, 600}, r.timeBase);
    if (av_seek_frame(r.format.get(), r.stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        r.format.reset();  // no reader: the next pass reads nothing and the clip counts as ended
        return false;
    }
    avcodec_flush_buffers(r.decoder.get());
    r.draining = false;
    return true;
}

void ClipVideo::readOne()
{
    Reader& r = *reader_;
    if (!r.format) {
        ended_ = true;
        return;
    }
    for (;;) {
        const int got = avcodec_receive_frame(r.decoder.get(), r.frame.get());
        if (got == 0)
            break;
        if (got != AVERROR(EAGAIN) || r.draining) {
            ended_ = true;
            return;
        }
        const int read = av_read_frame(r.format.get(), r.packet.get());
        if (read < 0) {
            r.draining = true;
            avcodec_send_packet(r.decoder.get(), nullptr);
            continue;
        }
        if (r.packet->stream_index == r.stream)
            avcodec_send_packet(r.decoder.get(), r.packet.get());
        av_packet_unref(r.packet.get());
    }
    AVFrame* f = r.frame.get();
    const std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    const double seconds = pts == AV_NOPTS_VALUE ? 0 : double(pts - r.startPts) * av_q2d(r.timeBase);
    const int k = int(std::lround(seconds * fps_));
    if (k <= lastRead_) {
        // Before the frame the reader was opened at (a seek lands on the key frame before it): read on.
        av_frame_unref(f);
        return readOne();
    }
    lastRead_ = k;
    // Each decoded picture's own size: a stream may change size mid-way. One that no longer holds a
    // clip frame is passed over.
    const int W = f->width, H = f->height;
    const int w = int(std::ceil(w_)), h = int(std::ceil(h_));
    if (W < w || H < 2 * h) {
        av_frame_unref(f);
        return;
    }
    // Only the two bands are converted: colour just above the middle line, mask just below. The crop
    // starts on an even row, so subsampled colour planes stay in step.
    const int mid = H / 2, top = (mid - h) & ~1, skip = (mid - h) - top;
    f->crop_top = std::size_t(top);
    f->crop_bottom = std::size_t(H - top - skip - 2 * h);
    f->crop_left = 0;
    f->crop_right = std::size_t(W - w);
    if (av_frame_apply_cropping(f, AV_FRAME_CROP_UNALIGNED) < 0 ||
        !platform::av::fitScaler(r.scaler, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                 AV_PIX_FMT_BGRA)) {
        av_frame_unref(f);
        return;
    }
    // Rows of whole 64-byte blocks: the scaler writes a row in blocks of pixels, past a narrower end.
    const std::size_t stride = (std::size_t(f->width) * 4 + 63) / 64 * 64;
    r.bgraBytes.resize(stride * std::size_t(f->height));
    r.bgra = cv::Mat(f->height, f->width, CV_8UC4, r.bgraBytes.data(), stride);
    std::uint8_t* planes[4] = {r.bgra.data, nullptr, nullptr, nullptr};
    int strides[4] = {int(r.bgra.step), 0, 0, 0};
    sws_scale(r.scaler.get(), f->data, f->linesize, 0, f->height, planes, strides);
    av_frame_unref(f);

    // Joined premultiplied: the colour times the mask's grey / 255, rounded.
    image::Img joined;
    joined.create(cv::Rect(0, 0, w, h));
    for (int y = 0; y < h; ++y)
        joinRow(r.bgra.ptr<std::uint8_t>(skip + y), r.bgra.ptr<std::uint8_t>(skip + h + y),
                joined.px.ptr<std::uint8_t>(y), w);
    std::lock_guard l(lock_);
    frames_[k] = std::move(joined);
}

bool ClipVideo::pass()
{
    int w = 0;
    bool have = false, drop = false;
    {
        std::unique_lock l(lock_);
        if (stopped_) {
            l.unlock();
            reader_.reset();
            return false;
        }
        w = wanted_;
        drop = dropReader_;
        dropReader_ = false;
        for (auto it = frames_.begin(); it != frames_.end();) {
            const int k = it->first;
            bool keep;
            if (loop_) {
                const int d = wrappedDistance(k - w, count_);
                keep = d >= -1 && d <= 2 * ahead_;
            } else {
                keep = k >= w - 1 || k < ahead_;
            }
            it = keep ? std::next(it) : frames_.erase(it);
        }
        have = haveNear(w);
    }
    if (drop)
        reader_->format.reset();

    int c = 0;
    bool seek = false;
    if (loop_ && lastRead_ >= 0) {
        c = wrappedDistance(lastRead_ - w, count_);
        seek = !have && c > ahead_;
    } else {
        c = lastRead_ - w;
        if (!have) {
            if (!loop_)
                seek = c < -(ahead_ + 1) || c > int(2 * fps_);
            else
                seek = c > ahead_;
        }
    }
    if (seek) {
        openReader(w);
        return true;
    }

    auto wait = [this] {
        std::unique_lock l(lock_);
        if (!stopped_)
            cond_.wait_for(l, std::chrono::milliseconds(50));
        return true;
    };
    if (parked_) {
        if (lastRead_ + ahead_ < w)
            return wait();
        parked_ = false;
    }
    if (ended_) {
        // A loop whose end was read only after the user wrapped to its beginning would otherwise
        // wait for a frame nobody decodes: it starts again too.
        if (ahead_ < w || (loop_ && !have)) {
            const bool opened = openReader(0);
            for (int i = 0; i < ahead_ && !ended_; ++i)
                readOne();
            parked_ = true;
            // A file that can't be opened again is tried again on a later pass, not at once.
            return opened || wait();
        }
        return wait();
    }
    if (c < ahead_) {
        readOne();
        return true;
    }
    {
        std::unique_lock l(lock_);
        if (wanted_ != w)
            return true;
        if (!stopped_)
            cond_.wait_for(l, std::chrono::milliseconds(50));
    }
    return true;
}

std::optional<image::Img> ClipVideo::frame(int index)
{
    if (index == shownIndex_ && shown_)
        return shown_;
    const double t0 = platform::HostClock::now();
    std::optional<image::Img> found;
    int foundIndex = -1;
    {
        std::lock_guard l(lock_);
        // The loop's own index, so that the reader's rules see where in the loop the user is.
        wanted_ = loop_ ? ((index % count_) + count_) % count_ : index;
        cond_.notify_all();
        for (int j = index; j >= index - 3; --j) {
            int k = j;
            if (loop_)
                k = ((j % count_) + count_) % count_;
            else if (k < 0)
                continue;
            auto it = frames_.find(k);
            if (it != frames_.end()) {
                found = it->second;
                foundIndex = k;
                break;
            }
        }
    }
    {
        std::lock_guard l(statsLock());
        auto& s = statsValue();
        ++s.requests;
        if (!found)
            ++s.missed;
        else if (foundIndex != (loop_ ? ((index % count_) + count_) % count_ : index))
            ++s.late;
    }
    if (found) {
        shown_ = std::move(found);
        shownIndex_ = foundIndex;
    }
    const double ms = (platform::HostClock::now() - t0) * 1000;
    if (ms > 5 && std::getenv("QV_DEBUG"))
        std::printf("clipvideo frame %d took %.1f ms\n", index, ms);
    if (foundIndex < 0)
        return std::nullopt;
    return shown_;
}

}  // namespace facetta::torso
