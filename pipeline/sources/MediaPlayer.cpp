/*
 * Plays a media file against the host clock: one thread reads and decodes, the consumer asks for
 * the picture due at a host time, and PipeWire pulls sound from a ring. openFile prepares
 * everything before the thread starts; after that, the decoder stays up to three pictures ahead
 * and waits. Play, pause and seek only change the clock and leave requests under `lock`, which the
 * decoder takes up between packets. Timeline positions keep growing over loops, and a generation
 * number keeps pictures decoded before a seek from being shown after it. Sound passes through
 * atomics instead of the lock, so the audio callback never waits.
 */
#include "pipeline/sources/MediaPlayer.h"

#include "pipeline/sources/UprightVideo.h"

#include "platform/HostClock.h"
#include "platform/Log.h"
#include "platform/PipeWireStream.h"
#include "platform/av/AvHandles.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace pipeline {

namespace {

constexpr int soundRate = 48000;
constexpr int soundChannels = 2;
constexpr std::size_t ringFrames = soundRate * 4;  // four seconds of sound ahead at most
constexpr std::size_t framesAhead = 3;             // decoded pictures kept ahead of the clock
// Pictures in a row that fail to decode before the player gives up on the file: a damaged clip
// would otherwise be decoded over and over for nothing.
constexpr int failedPicturesLimit = 150;
const char* const undecodable = "its pictures can't be decoded";

}  // namespace

struct MediaPlayer::Impl {
    // ---- FFmpeg, decoding thread only after open. The handles own each object; the plain pointers
    // next to them name the same objects for the decoding code.
    platform::av::InputFormat file;
    AVFormatContext* format = nullptr;
    // These stay empty when a stream is absent, and the plain pointers beside them are then null,
    // which the decoding code tests.
    platform::av::CodecContext videoDecoder, audioDecoder;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;  // none without sound
    int videoIndex = -1, audioIndex = -1;
    platform::av::Scaler sws;
    platform::av::Resampler swr;
    platform::av::Frame frameHandle = platform::av::makeFrame();
    platform::av::Packet packetHandle = platform::av::makePacket();
    AVFrame* frame = frameHandle.get();
    AVPacket* packet = packetHandle.get();
    // Subtracted from picture times, so the timeline begins at 0 even when the file's timestamps
    // don't.
    double start = 0;   // first timestamp of the file, seconds
    double length = 0;  // seconds
    // Gives the tolerance when pictures are dropped after a seek; 30 a second is assumed when the
    // file doesn't tell.
    double frameTime = 1.0 / 30;
    int rotation = 0;
    UprightVideo upright = UprightVideo::fromTurn(0);
    int fileW = 0, fileH = 0;  // the decoder's picture size when the file opened
    int srcW = 0, srcH = 0;    // the decoded picture as scaled: the file's, within the bound
    // Atomic because the decoder may change the size in mid-play while width() and height() read
    // it without the lock.
    std::atomic<int> outW{0}, outH{0};
    std::pair<int, int> bound;  // the bound srcW × srcH were fitted to
    std::unique_ptr<platform::PixelBufferPool> pool;
    std::vector<std::uint8_t> turned;  // the picture before the upright turn
    std::vector<float> soundScratch;
    Options options;

    // ---- shared with the consumer, guarded by lock
    mutable std::mutex lock;
    std::condition_variable wake;
    struct Picture {
        double at;  // timeline seconds: file time + loops × length
        platform::PixelBufferRef buffer;
        std::uint64_t run = 0;  // the pass through the file it belongs to: loops and seeks start new ones
    };
    // In decoding order, at most framesAhead long. Pushed by the decoder, taken from the front by
    // pictureForHostTime and emptied by a seek.
    std::deque<Picture> pictures;
    platform::PixelBufferRef lastHanded;
    std::optional<std::uint64_t> lastRun;  // of the picture handed last
    std::uint64_t jumps = 0;               // pictures handed that did not follow the one before
    bool playing = false;
    double base = 0;                     // host time at timeline 0 while playing
    double pausedAt = 0;                 // timeline position while paused
    std::uint64_t loopCount = 0;         // loops the decoder has begun
    std::optional<double> seekTo;        // file seconds, asked by seek()
    double dropBefore = -1;              // timeline: pictures before this are skipped after a seek
    bool ended = false;                  // no loop and the file is done
    std::optional<std::string> failure;  // set once by the decoder when it gives up
    std::pair<int, int> wantedBound;     // setLargest's; the decoder takes it up at its next picture
    bool quit = false;
    std::uint64_t generation = 0;  // bumped by a seek, so an old picture is not queued after it
    std::thread thread;

    // ---- decoding thread only
    int failedInARow = 0;            // video packets or pictures that failed since the last good picture
    std::uint64_t passPictures = 0;  // pictures decoded since the pass through the file began

    // ---- sound: ring of interleaved stereo floats, one writer (decoder), one reader (PipeWire)
    std::vector<float> ring;
    // Both count frames since the start and never wrap at the ring's end, so write minus read is
    // the number waiting. Only the slot is taken modulo ringFrames.
    std::atomic<std::size_t> ringRead{0}, ringWrite{0};
    std::atomic<float> volume{1.0f};
    std::atomic<bool> soundPaused{true};
    // A request to drop the waiting sound. The audio callback carries it out, since it is the one
    // that moves ringRead during playback.
    std::atomic<bool> flushSound{false};
    platform::PipeWireStream sound;
    std::atomic<bool> soundConnected{false};

    // The caller holds the lock, as playing, base and pausedAt belong together.
    double timelineAt(double host) const { return playing ? host - base : pausedAt; }
    // One number per pass: a seek (generation) or a loop (count within it) changes it.
    static std::uint64_t runOf(std::uint64_t loops, std::uint64_t gen) { return (gen << 32) ^ loops; }

    ~Impl()
    {
        {
            std::lock_guard g(lock);
            // Set under the lock so that a decoder about to wait can't miss it. The thread is
            // joined before the handles it uses go, and the sound is closed while the ring it
            // reads still exists.
            quit = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        closeSound();
    }

    // Runs on the caller's thread before the decoding thread exists, so it needs no lock. On
    // failure it leaves a reason for the user in `error`.
    bool openFile(const std::filesystem::path& path, std::string& error)
    {
        int rc = 0;
        file = platform::av::openInput(path.c_str(), rc);
        format = file.get();
        if (!format) {
            error = "the file could not be read";
            return false;
        }
        if (avformat_find_stream_info(format, nullptr) < 0) {
            error = "the file holds no playable streams";
            return false;
        }
        // `video` stays null on this path, and the decoding loop uses that to leave out its
        // picture work.
        if (!options.pictures)
            return openSoundOnly(error);
        // A picture file would be shown over and over as a one-picture clip.
        const std::string_view reader = format->iformat->name;
        // FFmpeg names its still-picture readers this way, png_pipe for example.
        if (reader == "image2" || reader == "image2pipe" || reader.ends_with("_pipe")) {
            error = "it is a still picture, not a video";
            return false;
        }
        videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex < 0) {
            error = "the file has no video";
            return false;
        }
        AVStream* vs = format->streams[videoIndex];
        videoDecoder = platform::av::openDecoder(vs, rc, platform::av::playbackThreads(vs));
        video = videoDecoder.get();
        if (!video) {
            error = "its video cannot be decoded";
            return false;
        }
        // Passing the video's index prefers sound that belongs to the same programme in files with
        // several.
        audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
        if (audioIndex >= 0) {
            audioDecoder = platform::av::openDecoder(format->streams[audioIndex], rc);
            audio = audioDecoder.get();
            // Sound that can't be decoded doesn't fail the file; it plays silently and hasSound()
            // is false.
            if (!audio)
                audioIndex = -1;
        }
        rotation = platform::av::uprightTurn(vs);
        upright = UprightVideo::fromTurn(rotation);
        // Timestamps count in units of the stream's time base: 90000 at 1/90000 is 1 second.
        start = vs->start_time != AV_NOPTS_VALUE ? vs->start_time * av_q2d(vs->time_base) : 0;
        // The stream's own duration goes before the container's. With neither, length stays 0 and
        // positions aren't wrapped.
        if (vs->duration > 0)
            length = vs->duration * av_q2d(vs->time_base);
        else if (format->duration > 0)
            length = double(format->duration) / AV_TIME_BASE;
        AVRational rate = av_guess_frame_rate(format, vs, nullptr);
        if (rate.num > 0 && rate.den > 0)
            frameTime = av_q2d(av_inv_q(rate));
        fileW = video->width;
        fileH = video->height;
        if (fileW <= 0 || fileH <= 0) {
            error = "its video has no picture size";
            return false;
        }
        // Widened before multiplying, so that large sizes can't overflow an int.
        if (std::int64_t(fileW) * fileH > platform::av::largestDecodedPixels) {
            error = "its pictures (" + std::to_string(fileW) + " × " + std::to_string(fileH) +
                    ") are larger than 8192 × 8192";
            return false;
        }
        wantedBound = {options.largestWidth, options.largestHeight};
        // Needs the file size and the upright turn set above.
        fitTo(wantedBound);
        if (!frame || !packet) {
            error = "there is no memory to decode it";
            return false;
        }
        if (audio) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            SwrContext* made = nullptr;
            rc = swr_alloc_set_opts2(&made, &stereo, AV_SAMPLE_FMT_FLT, soundRate, &audio->ch_layout,
                                     audio->sample_fmt, audio->sample_rate, 0, nullptr);
            swr.reset(made);
            if (rc < 0 || swr_init(swr.get()) < 0) {
                swr.reset();
                // No packet has a negative stream index, so from here on the sound packets are
                // passed over.
                audioIndex = -1;
            }
        }
        // Sized before the sound output opens, because the audio callback reads it from its first
        // call.
        ring.assign(ringFrames * soundChannels, 0.0f);
        return true;
    }

    // The size pictures are decoded at, within `limit` (and never over 4K); every picture, whatever
    // size it comes in mid-stream, is scaled to this one size. A new size takes a new pool; pictures
    // out of the old one are freed when let go.
    void fitTo(std::pair<int, int> limit)
    {
        // After open this runs on the decoding thread with the lock held. convert() uses the pool
        // without the lock, so no other thread may replace it.
        bound = limit;
        srcW = fileW;
        srcH = fileH;
        platform::av::fitWithin(srcW, srcH, std::clamp(limit.first, 2, platform::largestKeptWidth),
                                std::clamp(limit.second, 2, platform::largestKeptHeight));
        // Portrait pictures go on at most 1080 high, centred on black in a 16:9 picture.
        const QSize out = upright.outputSize(QSize(srcW, srcH));
        if (pool && pool->width() == out.width() && pool->height() == out.height())
            return;
        // Seven buffers: three for the queue and four for the picture in work and those the
        // consumer still holds.
        pool = std::make_unique<platform::PixelBufferPool>(out.width(), out.height(), int(framesAhead) + 4);
        outW = out.width();
        outH = out.height();
    }

    // The sound of a file, its pictures left aside.
    bool openSoundOnly(std::string& error)
    {
        audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audioIndex >= 0) {
            int rc = 0;
            audioDecoder = platform::av::openDecoder(format->streams[audioIndex], rc);
            audio = audioDecoder.get();
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* made = nullptr;
        // Without a decoder rc becomes -1, so no sound stream, an unusable decoder and a failed
        // resampler end in the same message below.
        const int rc = audio ? swr_alloc_set_opts2(&made, &stereo, AV_SAMPLE_FMT_FLT, soundRate, &audio->ch_layout,
                                                   audio->sample_fmt, audio->sample_rate, 0, nullptr)
                             : -1;
        swr.reset(made);
        if (!audio || rc < 0 || swr_init(swr.get()) < 0) {
            audioIndex = -1;
            error = "the file has no sound";
            return false;
        }
        const AVStream* as = format->streams[audioIndex];
        start = as->start_time != AV_NOPTS_VALUE ? as->start_time * av_q2d(as->time_base) : 0;
        if (as->duration > 0)
            length = as->duration * av_q2d(as->time_base);
        else if (format->duration > 0)
            length = double(format->duration) / AV_TIME_BASE;
        // Written as a negation so that NaN fails too.
        if (!(length > 0) || !std::isfinite(length)) {
            error = "the file has no sound";
            return false;
        }
        if (!frame || !packet) {
            error = "there is no memory to decode it";
            return false;
        }
        ring.assign(ringFrames * soundChannels, 0.0f);
        return true;
    }

    // ------------------------------------------------------------ decoding thread
    void run()
    {
        pthread_setname_np(pthread_self(), "quillora.player");
        std::uint64_t loopsHere = 0;
        std::uint64_t gen = 0;
        while (true) {
            {
                std::unique_lock g(lock);
                if (quit)
                    return;
                if (seekTo) {
                    double target = *seekTo;
                    seekTo.reset();
                    // Seeking may wait for the disk, so the lock is let go and the consumer isn't
                    // held up.
                    g.unlock();
                    seekFile(target);
                    g.lock();
                    // Another seek may have come in meanwhile. Then seekTo is set again, and
                    // receivePictures returns without queueing until the next turn carries it out.
                    gen = generation;
                    loopsHere = loopCount;
                }
                if (ended) {
                    // A finished file keeps its thread, so a seek can start it again; seek()
                    // clears `ended`.
                    wake.wait(g, [&] { return quit || seekTo.has_value(); });
                    continue;
                }
            }
            int rc = av_read_frame(format, packet);
            if (rc < 0) {
                // The decoder may still hold the last pictures. They are taken out before the loop
                // count changes, so they get times in the pass they belong to.
                if (video)
                    drain(video, loopsHere, gen);
                // A whole pass without one picture would only repeat itself, busily and for nothing.
                if (video && passPictures == 0) {
                    giveUp(rc == AVERROR_EOF ? undecodable
                                             : "the file could not be read (" + platform::av::errorText(rc) + ")");
                    return;
                }
                passPictures = 0;
                if (!options.loop) {
                    std::lock_guard g(lock);
                    ended = true;
                    continue;
                }
                // Loop: back to the start; the timeline keeps running.
                seekFile(0, false);
                std::lock_guard g(lock);
                // If a seek came in during the rewind, its target was worked out from the old loop
                // count. Counting this loop as well would shift the timeline by one length, so it
                // is left out.
                if (generation == gen)
                    loopsHere = ++loopCount;
                continue;
            }
            if (video && packet->stream_index == videoIndex) {
                const int sent = avcodec_send_packet(video, packet);
                if (sent >= 0)
                    receivePictures(loopsHere, gen);
                else if (sent != AVERROR(EAGAIN))
                    ++failedInARow;
                if (failedInARow >= failedPicturesLimit) {
                    av_packet_unref(packet);
                    giveUp(undecodable);
                    return;
                }
            } else if (packet->stream_index == audioIndex && audio) {
                if (avcodec_send_packet(audio, packet) >= 0)
                    receiveSound();
            }
            av_packet_unref(packet);
        }
    }

    // Stops decoding for good; the owner reads failure() and says so.
    void giveUp(const std::string& why)
    {
        platform::log(platform::Category::frames, platform::Level::warning, "video: giving up: " + why);
        std::lock_guard g(lock);
        failure = why;
        ended = true;
    }

    void seekFile(double seconds, bool exact = true)
    {
        // FFmpeg wants microseconds on the file's own clock: 2.5 seconds into a file that starts
        // at 1 becomes 3500000.
        std::int64_t ts = std::int64_t((seconds + start) * AV_TIME_BASE);
        // With the target as upper limit, the file lands on a point at or before it. Decoding has
        // to begin at a key picture, and the ones between are dropped later by dropBefore.
        avformat_seek_file(format, -1, INT64_MIN, ts, ts, AVSEEK_FLAG_BACKWARD);
        // The decoders still hold data from the old position, which mustn't mix with the new.
        if (video)
            avcodec_flush_buffers(video);
        if (audio)
            avcodec_flush_buffers(audio);
        // A loop passes exact as false and keeps the waiting sound, so the end of one pass runs on
        // into the next.
        if (exact)
            flushSound = true;
    }

    void drain(AVCodecContext* ctx, std::uint64_t loopsHere, std::uint64_t gen)
    {
        // A null packet asks for all pictures still held. After that the decoder takes no more
        // input until it is flushed, which the last line does.
        avcodec_send_packet(ctx, nullptr);
        receivePictures(loopsHere, gen);
        avcodec_flush_buffers(ctx);
    }

    void receivePictures(std::uint64_t loopsHere, std::uint64_t gen)
    {
        for (;;) {
            const int rc = avcodec_receive_frame(video, frame);
            if (rc < 0) {
                // EAGAIN asks for more packets and EOF ends a drain; both are normal. Anything
                // else counts towards failedPicturesLimit.
                if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
                    ++failedInARow;
                return;
            }
            failedInARow = 0;
            ++passPictures;
            std::int64_t pts = frame->best_effort_timestamp;
            double t = pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(format->streams[videoIndex]->time_base) - start;
            // In the third pass of a 10-second file, with loopsHere at 2, a picture at 1.5 lands
            // at 21.5, so times keep rising over loops.
            double at = t + double(loopsHere) * length;
            {
                std::unique_lock g(lock);
                // Half a frame of tolerance keeps the picture nearest the target despite rounding:
                // at 30 a second, a seek to 10 drops pictures before about 9.983.
                if (gen != generation || at < dropBefore - frameTime / 2) {
                    av_frame_unref(frame);
                    continue;
                }
                // This is what paces decoding: with three pictures waiting the thread stops here,
                // sound included, until the consumer takes one, a seek comes or the player closes.
                wake.wait(g, [&] { return quit || seekTo || pictures.size() < framesAhead; });
                if (quit || seekTo) {
                    av_frame_unref(frame);
                    return;
                }
                if (wantedBound != bound)
                    fitTo(wantedBound);
            }
            // Scaling runs without the lock, so the consumer can go on taking pictures. A seek may
            // arrive in that time, which is why the generation is checked again before queueing.
            auto buffer = convert();
            av_frame_unref(frame);
            if (!buffer)
                continue;
            std::lock_guard g(lock);
            if (gen == generation)
                pictures.push_back({at, std::move(buffer), runOf(loopsHere, gen)});
        }
    }

    platform::PixelBufferRef convert()
    {
        auto out = pool->take();
        if (!out)
            return nullptr;
        // An upright picture that already has the output size is scaled straight into the pool
        // buffer. Others go through `turned` first and are drawn from there.
        const bool direct = upright.passesThrough(QSize(srcW, srcH));
        std::uint8_t* dst;
        int dstStride;
        if (direct) {
            dst = out->data();
            dstStride = int(out->bytesPerRow());
        } else {
            // Rows of whole 64-byte blocks: the scaler writes a row in blocks of pixels, past a narrower end.
            dstStride = (srcW * 4 + 63) / 64 * 64;
            // For 607 pixels, 2428 bytes become a row of 2432.
            turned.resize(std::size_t(dstStride) * srcH);
            dst = turned.data();
        }
        // From the decoded picture's own size: a stream may change size mid-way.
        if (frame->width <= 0 || frame->height <= 0 ||
            !platform::av::fitScaler(sws, frame->width, frame->height, AVPixelFormat(frame->format), srcW, srcH,
                                     AV_PIX_FMT_BGRA))
            return nullptr;
        std::uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
        int strides[4] = {dstStride, 0, 0, 0};
        // The scaler returns the rows it wrote; fewer than asked would leave old content in the
        // reused buffer.
        if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != srcH)
            return nullptr;
        if (direct)
            return out;
        // Both only wrap existing memory, so draw() writes straight into the pool buffer.
        const cv::Mat src(srcH, srcW, CV_8UC4, turned.data(), std::size_t(dstStride));
        cv::Mat canvas(out->height(), out->width(), CV_8UC4, out->data(), out->bytesPerRow());
        upright.draw(src, canvas);
        return out;
    }

    void receiveSound()
    {
        while (avcodec_receive_frame(audio, frame) >= 0) {
            // With no output nobody empties the ring. Frames are decoded and let go, or pushSound
            // would fill it and hold up the pictures as well.
            if (!soundConnected) {
                av_frame_unref(frame);
                continue;
            }
            // An upper bound that includes samples the resampler still holds; swr_convert returns
            // how many really came.
            int most = swr_get_out_samples(swr.get(), frame->nb_samples);
            soundScratch.resize(std::size_t(std::max(most, 0)) * soundChannels);
            auto* out = reinterpret_cast<std::uint8_t*>(soundScratch.data());
            int got = swr_convert(swr.get(), &out, most, const_cast<const std::uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
            av_frame_unref(frame);
            if (got > 0)
                pushSound(soundScratch.data(), std::size_t(got));
        }
    }

    void pushSound(const float* samples, std::size_t frames)
    {
        std::size_t done = 0;
        while (done < frames) {
            std::size_t r = ringRead.load(std::memory_order_acquire), w = ringWrite.load(std::memory_order_relaxed);
            // With 200000 written and 10000 read, 190000 frames wait and 2000 of the 192000 are
            // free.
            std::size_t free = ringFrames - (w - r);
            if (free == 0) {
                // Full: the output is behind or paused; wait a little unless asked to stop.
                std::unique_lock g(lock);
                if (quit || seekTo)
                    return;
                // Waits with a time limit because the audio callback never notifies `wake`: it has
                // to stay free of locks. The rest of the frames is given up on a seek or when
                // closing.
                wake.wait_for(g, std::chrono::milliseconds(10));
                continue;
            }
            std::size_t n = std::min(free, frames - done);
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t slot = ((w + i) % ringFrames) * soundChannels;
                ring[slot] = samples[(done + i) * soundChannels];
                ring[slot + 1] = samples[(done + i) * soundChannels + 1];
            }
            // Published only after the samples are in place; the release pairs with the callback's
            // acquire, so it never reads slots half written.
            ringWrite.store(w + n, std::memory_order_release);
            done += n;
        }
    }

    // ------------------------------------------------------------ sound output (PipeWire thread)
    static void onProcess(void* data)
    {
        // Runs on PipeWire's thread, where waiting would be heard. It takes no lock and allocates
        // nothing, sharing state through atomics alone.
        auto* self = static_cast<Impl*>(data);
        pw_stream* stream = self->sound.stream();
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (!b)
            return;
        spa_buffer* buf = b->buffer;
        auto* out = static_cast<float*>(buf->datas[0].data);
        if (!out) {
            // Each buffer taken has to be given back, even one without memory.
            pw_stream_queue_buffer(stream, b);
            return;
        }
        std::size_t frames = buf->datas[0].maxsize / (sizeof(float) * soundChannels);
        if (b->requested)
            frames = std::min<std::size_t>(frames, b->requested);
        // Moving the read count up to the write count drops what is waiting without touching the
        // samples.
        if (self->flushSound.exchange(false))
            self->ringRead.store(self->ringWrite.load(std::memory_order_acquire), std::memory_order_release);
        std::size_t r = self->ringRead.load(std::memory_order_relaxed);
        std::size_t w = self->ringWrite.load(std::memory_order_acquire);
        // Paused sound isn't used up, so it goes on where it stopped. If fewer frames wait than
        // are wanted, the rest is filled with silence below.
        std::size_t have = self->soundPaused ? 0 : std::min(frames, w - r);
        float gain = self->volume.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < have; ++i) {
            std::size_t slot = ((r + i) % ringFrames) * soundChannels;
            out[2 * i] = self->ring[slot] * gain;
            out[2 * i + 1] = self->ring[slot + 1] * gain;
        }
        std::fill(out + have * soundChannels, out + frames * soundChannels, 0.0f);
        self->ringRead.store(r + have, std::memory_order_release);
        buf->datas[0].chunk->offset = 0;
        buf->datas[0].chunk->stride = sizeof(float) * soundChannels;
        buf->datas[0].chunk->size = std::uint32_t(frames * sizeof(float) * soundChannels);
        pw_stream_queue_buffer(stream, b);
    }

    bool openSound(const std::string& device)
    {
        platform::PipeWireStream::Setup setup;
        setup.threadName = "quillora.sound";
        setup.streamName = options.soundName;
        setup.category = "Playback";
        setup.role = "Movie";
        setup.nodeName = "quillora-video";
        setup.target = device;
        setup.direction = PW_DIRECTION_OUTPUT;
        setup.rate = soundRate;
        setup.channels = soundChannels;
        setup.realtime = true;
        setup.reconnect = true;  // sound goes on when the sound server restarts under the player
        if (!sound.open(setup, &Impl::onProcess, this))
            return false;
        // Set only once the stream is open; until then the decoder discards sound.
        soundConnected = true;
        return true;
    }

    void closeSound()
    {
        // Cleared before closing, so the decoder stops adding to a ring that is no longer being
        // read.
        soundConnected = false;
        sound.close();
    }
};

MediaPlayer::MediaPlayer(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

MediaPlayer::~MediaPlayer() = default;

std::unique_ptr<MediaPlayer> MediaPlayer::open(const std::filesystem::path& file, const Options& options,
                                               std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->volume = options.volume;
    if (!impl->openFile(file, error))
        return nullptr;
    // A missing output is logged and the pictures play without sound.
    if (options.playSound && impl->audioIndex >= 0 && !impl->openSound(options.outputDevice))
        platform::log(platform::Category::audio, "video sound: no sound output could be opened");
    Impl* raw = impl.get();
    // The thread gets the Impl's own address, which stays the same when the unique_ptr moves into
    // the player. The player begins paused, yet decoding starts right away so the first pictures
    // are ready.
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<MediaPlayer>(new MediaPlayer(std::move(impl)));
}

void MediaPlayer::play()
{
    std::lock_guard g(impl_->lock);
    if (impl_->playing)
        return;
    // Sets the clock so that it goes on from pausedAt: paused at 5 with the host clock at 100
    // gives a base of 95, and at 101 the position is 6.
    impl_->base = platform::HostClock::now() - impl_->pausedAt;
    impl_->playing = true;
    impl_->soundPaused = false;
}

void MediaPlayer::pause()
{
    std::lock_guard g(impl_->lock);
    if (!impl_->playing)
        return;
    impl_->pausedAt = platform::HostClock::now() - impl_->base;
    impl_->playing = false;
    impl_->soundPaused = true;
}

bool MediaPlayer::paused() const
{
    std::lock_guard g(impl_->lock);
    return !impl_->playing;
}

void MediaPlayer::seek(double seconds)
{
    auto& d = *impl_;
    {
        std::lock_guard g(d.lock);
        seconds = std::clamp(seconds, 0.0, std::max(0.0, d.length));
        // The target is placed in the pass the decoder has reached: with a length of 10 and two
        // loops begun, a seek to 4 gives 24.
        double at = seconds + double(d.loopCount) * d.length;
        d.pictures.clear();
        d.seekTo = seconds;
        d.dropBefore = at;
        d.ended = false;
        // Marks a picture being converted at this moment as stale, so it isn't queued after the
        // clear above.
        ++d.generation;
        if (d.playing)
            d.base = platform::HostClock::now() - at;
        else
            d.pausedAt = at;
    }
    d.wake.notify_all();
}

double MediaPlayer::position() const
{
    std::lock_guard g(impl_->lock);
    double t = std::max(0.0, impl_->timelineAt(platform::HostClock::now()));
    if (!impl_->options.loop)
        return std::min(t, impl_->length);
    // Guards against a length of 0, for which fmod gives NaN. Otherwise timeline 24 in a 10-second
    // file reads as 4.
    if (impl_->length > 0)
        t = std::fmod(t, impl_->length);
    return t;
}

std::optional<double> MediaPlayer::mediaTimeAt(double hostTime) const
{
    std::lock_guard g(impl_->lock);
    if (!impl_->playing)
        return std::nullopt;
    double t = impl_->timelineAt(hostTime);
    if (!impl_->options.loop)
        return std::min(t, impl_->length);
    if (impl_->length > 0)
        t = std::fmod(t, impl_->length);
    return t;
}

double MediaPlayer::duration() const
{
    // Needs no lock, as length is set while opening and not changed afterwards.
    return impl_->length;
}
int MediaPlayer::width() const
{
    return impl_->outW;
}
int MediaPlayer::height() const
{
    return impl_->outH;
}
int MediaPlayer::rotation() const
{
    return impl_->rotation;
}
bool MediaPlayer::hasSound() const
{
    return impl_->audioIndex >= 0;
}
bool MediaPlayer::soundPlaying() const
{
    return impl_->soundConnected;
}

std::uint64_t MediaPlayer::loops() const
{
    std::lock_guard g(impl_->lock);
    // Counts loops the decoder has begun, which runs up to a few pictures ahead of what is shown.
    return impl_->loopCount;
}

std::uint64_t MediaPlayer::jumps() const
{
    std::lock_guard g(impl_->lock);
    return impl_->jumps;
}

std::optional<std::string> MediaPlayer::failure() const
{
    std::lock_guard g(impl_->lock);
    return impl_->failure;
}

platform::PixelBufferRef MediaPlayer::pictureForHostTime(double hostTime)
{
    auto& d = *impl_;
    platform::PixelBufferRef chosen;
    {
        std::lock_guard g(d.lock);
        double at = d.timelineAt(hostTime);
        // The newest decoded picture whose time has come; older ones are passed over.
        std::uint64_t run = 0;
        // The small allowance lets a picture due exactly now pass despite rounding. If the
        // consumer is late, several are due and only the last is kept.
        while (!d.pictures.empty() && d.pictures.front().at <= at + 1e-4) {
            chosen = std::move(d.pictures.front().buffer);
            run = d.pictures.front().run;
            d.pictures.pop_front();
        }
        // Null tells the caller that nothing new is due.
        if (!chosen || chosen == d.lastHanded) {
            chosen = nullptr;
        } else {
            d.lastHanded = chosen;
            // A new run number means the picture comes from another loop or from after a seek. The
            // first picture has none before it and isn't counted.
            if (d.lastRun && *d.lastRun != run)
                ++d.jumps;
            d.lastRun = run;
        }
    }
    // Room has been made in the queue, so the waiting decoder may go on.
    if (chosen)
        d.wake.notify_all();
    return chosen;
}

void MediaPlayer::setLargest(int width, int height)
{
    std::lock_guard g(impl_->lock);
    // Only a request: pictures already queued keep their size, and the decoder resizes before its
    // next one.
    impl_->wantedBound = {width, height};
}

void MediaPlayer::setVolume(float volume)
{
    // Negative values become silence; there is no upper limit, so values above 1 amplify.
    impl_->volume = std::max(0.0f, volume);
}

void MediaPlayer::setOutputDevice(const std::string& node)
{
    auto& d = *impl_;
    if (node == d.options.outputDevice || d.audioIndex < 0 || !d.options.playSound)
        return;
    d.options.outputDevice = node;
    d.closeSound();
    // Sound meant for the old output is dropped when the new one first asks for data, rather than
    // played late.
    d.flushSound = true;
    if (d.openSound(node))
        d.soundPaused = !d.playing;
}

int rotationOf(const std::filesystem::path& file)
{
    int rc = 0;
    const auto format = platform::av::openInput(file.c_str(), rc);
    // An unreadable file counts as upright, so 0 doesn't prove that it holds a video.
    if (!format || avformat_find_stream_info(format.get(), nullptr) < 0)
        return 0;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return index >= 0 ? platform::av::uprightTurn(format->streams[index]) : 0;
}

}  // namespace pipeline
