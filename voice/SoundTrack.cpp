/*
 * Finds a file's decodable audio streams and length once, then fills fixed-size chunks of mono
 * samples in the background, one decode job per chunk. A request passes from prefetch() through
 * the queue to decode(), which builds the chunk without the lock and then publishes it. peak() and
 * addInto() read whatever chunks are present and skip the others, so a late chunk is heard as
 * silence and not as a delay. Only peak() asks for further chunks as playback advances; addInto()
 * queues nothing. The chunk map, the eviction order and the pending set change together under one
 * lock.
 */
#include "voice/SoundTrack.h"

#include "platform/DispatchQueue.h"
#include "platform/av/AvHandles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace voice {

std::shared_ptr<SoundTrack> SoundTrack::open(const std::filesystem::path& file)
{
    int error = 0;
    platform::av::InputFormat input = platform::av::openInput(file.c_str(), error);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    std::vector<int> streams;
    double duration = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        // A stream whose codec has no decoder in this FFmpeg build is skipped too, so a file
        // holding only such streams opens as null.
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !avcodec_find_decoder(s->codecpar->codec_id))
            continue;
        streams.push_back(int(i));
        // Stream durations count in the stream's own time base: 480000 units of 1/48000 s make 10
        // s. The longest duration found wins.
        if (s->duration > 0 && s->time_base.num > 0)
            duration = std::max(duration, double(s->duration) * av_q2d(s->time_base));
    }
    if (streams.empty())
        return nullptr;
    // The container's duration is in microseconds (AV_TIME_BASE) and may exceed that of each audio
    // stream, for example when the video runs longer.
    if (input->duration > 0 && input->duration != AV_NOPTS_VALUE)
        duration = std::max(duration, double(input->duration) / AV_TIME_BASE);
    if (!std::isfinite(duration) || duration <= 0)
        return nullptr;
    // The constructor is private, so make_shared cannot reach it. A duration of 10.5 s gives a
    // length of 504000 samples.
    auto track = std::shared_ptr<SoundTrack>(new SoundTrack(file, std::int64_t(duration * rate), std::move(streams)));
    track->prefetch(0);
    track->prefetch(1);
    return track;
}

SoundTrack::SoundTrack(std::filesystem::path file, std::int64_t length, std::vector<int> streams)
    : file_(std::move(file))
    , length_(length)
    , streams_(std::move(streams))
    , queue_(std::make_unique<platform::DispatchQueue>("quillora.sound.decode", platform::QoS::userInitiated))
{
}

SoundTrack::~SoundTrack()
{
    queue_.reset();  // runs what is queued while the rest is whole
}

void SoundTrack::prefetch(std::int64_t n)
{
    // With a length of 504000, chunk 1 starts at 384000 and is accepted, while chunk 2 would start
    // at 768000 and is refused.
    if (n < 0 || n * chunkSize >= length_)
        return;
    {
        // The check and the insert share one lock hold, so two threads asking for the same chunk
        // cannot both queue it.
        std::lock_guard g(lock_);
        if (chunks_.count(n) || pending_.count(n))
            return;
        pending_.insert(n);
    }
    queue_->async([this, n] { decode(n); });
}

void SoundTrack::decode(std::int64_t n)
{
    // A chunk that could not be read comes back as zeros and is stored like any other, so it is
    // not decoded again while it is kept.
    auto chunk = std::make_shared<const std::vector<float>>(decodeSoundChunk(file_, streams_, n));
    std::lock_guard g(lock_);
    // Storing the chunk and clearing its pending mark happen under the same lock; a gap between
    // them would let prefetch() queue the chunk twice.
    chunks_[n] = std::move(chunk);
    order_.push_back(n);
    pending_.erase(n);
    // Eviction follows the order in which decodes finished, not the last use. An evicted chunk can
    // be prefetched again and then joins at the back.
    while (order_.size() > keptChunks) {
        chunks_.erase(order_.front());
        order_.erase(order_.begin());
    }
}

float SoundTrack::peak(std::int64_t position, std::int64_t window)
{
    // Position 385000 with a window of 3200 covers 381800 to 384999, so the loop reads the end of
    // chunk 0 and the first 1000 samples of chunk 1.
    const std::int64_t from = std::max<std::int64_t>(position - window, 0);
    const std::int64_t to = std::min(length_, position);
    if (to <= from)
        return 0;
    float best = 0;
    {
        std::lock_guard g(lock_);
        // The end is exclusive, hence to - 1: a range ending at 384000 stays within chunk 0.
        for (std::int64_t c = from / chunkSize; c <= (to - 1) / chunkSize; ++c) {
            auto it = chunks_.find(c);
            if (it == chunks_.end())
                continue;
            const std::int64_t a = std::max(from, c * chunkSize), b = std::min(to, (c + 1) * chunkSize);
            const float* data = it->second->data();
            for (std::int64_t i = a; i < b; ++i)
                best = std::max(best, std::fabs(data[i - c * chunkSize]));
        }
    }
    const std::int64_t last = (to - 1) / chunkSize;
    // Called after the lock is released, because prefetch() takes the same non-recursive mutex.
    prefetch(last);
    prefetch(last + 1);
    return best;
}

bool SoundTrack::addInto(float* out, std::int64_t start, int count, float gain)
{
    const std::int64_t end = start + count;
    // A start before the track is allowed: with start -100 and count 480, the first sample written
    // is out[100].
    const std::int64_t from = std::max<std::int64_t>(start, 0), to = std::min(length_, end);
    if (to <= from)
        return false;
    bool added = false;
    // Held through the whole addition, so decode() cannot evict a chunk while it is being read.
    std::lock_guard g(lock_);
    for (std::int64_t c = from / chunkSize; c <= (to - 1) / chunkSize; ++c) {
        auto it = chunks_.find(c);
        if (it == chunks_.end())
            continue;
        const std::int64_t a = std::max(from, c * chunkSize), b = std::min(to, (c + 1) * chunkSize);
        const float* data = it->second->data() - c * chunkSize;
        for (std::int64_t i = a; i < b; ++i)
            out[i - start] += data[i] * gain;
        added = true;
    }
    return added;
}

bool SoundTrack::hasChunk(std::int64_t n) const
{
    std::lock_guard g(lock_);
    return chunks_.count(n) > 0;
}

bool SoundTrack::isPending(std::int64_t n) const
{
    std::lock_guard g(lock_);
    return pending_.count(n) > 0;
}

bool SoundTrack::waitForChunk(std::int64_t n, double seconds)
{
    // Only polls and queues nothing, so the chunk must have been prefetched. A chunk already
    // present returns true even with a zero timeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!hasChunk(n)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// Adds one stream's sound of chunk n into `chunk`.
void decodeStreamInto(const std::filesystem::path& file, int streamIndex, std::int64_t n, std::vector<float>& chunk)
{
    int error = 0;
    // Each call opens its own demuxer and decoder, so no read position carries over between chunks
    // or streams. An early return leaves the chunk as it was.
    platform::av::InputFormat input = platform::av::openInput(file.c_str(), error);
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return;
    if (streamIndex < 0 || unsigned(streamIndex) >= input->nb_streams)
        return;
    AVStream* stream = input->streams[streamIndex];
    platform::av::CodecContext decoder = platform::av::openDecoder(stream, error);
    if (!decoder)
        return;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (int(i) != streamIndex)
            input->streams[i]->discard = AVDISCARD_ALL;

    const double chunkStart = double(n * SoundTrack::chunkSize) / SoundTrack::rate;
    const double chunkEnd = chunkStart + double(SoundTrack::chunkSize) / SoundTrack::rate;
    if (n > 0) {
        // Stream index -1 makes the seek use microseconds, and the target is also the upper bound,
        // so reading resumes at or before the chunk's start.
        const std::int64_t target = std::int64_t(chunkStart * AV_TIME_BASE);
        if (avformat_seek_file(input.get(), -1, INT64_MIN, target, target, 0) < 0)
            return;
    }

    platform::av::Resampler resampler;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    {
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, SoundTrack::rate, &decoder->ch_layout,
                                decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
            !raw)
            return;
        resampler.reset(raw);
        if (swr_init(resampler.get()) < 0)
            return;
    }

    platform::av::Packet packet = platform::av::makePacket();
    platform::av::Frame frame = platform::av::makeFrame();
    std::vector<float> out(16384);
    std::optional<std::int64_t> writeAt;  // sample position within the chunk
    bool done = false;
    // Bounded: a damaged file that never reaches the chunk's end still stops.
    int failures = 0;
    auto emit = [&](const float* samples, int count, double at) {
        // Only the first frame's timestamp sets the position; later frames follow on by sample
        // count. For chunk 1, a frame at 7.99 s gives 383520 - 384000 = -480, so its first 480
        // samples are dropped.
        if (!writeAt)
            writeAt = std::int64_t(std::llround(at * SoundTrack::rate)) - n * SoundTrack::chunkSize;
        for (int i = 0; i < count; ++i) {
            const std::int64_t p = *writeAt + i;
            if (p >= 0 && p < SoundTrack::chunkSize)
                chunk[std::size_t(p)] += samples[i];
        }
        *writeAt += count;
        if (*writeAt >= SoundTrack::chunkSize)
            done = true;
    };
    auto drainFrames = [&] {
        while (!done && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            double at = frame->best_effort_timestamp != AV_NOPTS_VALUE
                            ? double(frame->best_effort_timestamp) * av_q2d(stream->time_base)
                            : chunkStart;
            const double frameEnd = at + double(frame->nb_samples) / std::max(1, frame->sample_rate);
            if (!writeAt && frameEnd < chunkStart) {
                av_frame_unref(frame.get());
                continue;  // before the chunk (seeks land early)
            }
            // When the first usable frame already lies past the chunk, there is nothing to write
            // and the chunk stays silent here.
            if (at >= chunkEnd && !writeAt)
                done = true;
            // This is an upper bound that includes samples the resampler still holds, so the
            // buffer is large enough before converting.
            const int room = swr_get_out_samples(resampler.get(), frame->nb_samples);
            if (room > int(out.size()))
                out.resize(std::size_t(room));
            std::uint8_t* dst[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
            const int got = swr_convert(resampler.get(), dst, int(out.size()),
                                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (got > 0 && !done)
                emit(out.data(), got, at);
            av_frame_unref(frame.get());
        }
    };
    while (!done) {
        const int rc = av_read_frame(input.get(), packet.get());
        if (rc < 0) {
            // A null packet switches the decoder to draining, which releases the frames it still
            // holds at the end of the file.
            avcodec_send_packet(decoder.get(), nullptr);
            drainFrames();
            break;
        }
        if (packet->stream_index == streamIndex) {
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0 && ++failures > 1000) {
                av_packet_unref(packet.get());
                break;
            }
            drainFrames();
        }
        av_packet_unref(packet.get());
    }
}

}  // namespace

std::vector<float> decodeSoundChunk(const std::filesystem::path& file, const std::vector<int>& streams,
                                    std::int64_t n)
{
    // Starts as silence, and every stream is added at full level; the sum is not divided by the
    // number of streams.
    std::vector<float> chunk(std::size_t(SoundTrack::chunkSize), 0.0f);
    for (int s : streams)
        decodeStreamInto(file, s, n, chunk);
    return chunk;
}

}  // namespace voice
