#pragma once
// One played file's sound, decoded ahead in 8-second chunks of 48 kHz mono float (every audio
// stream mixed down) on its own queue "quillora.sound.decode"; at most four chunks are kept.
//
// Threads: any thread. Decoding runs on the track's queue and takes the lock only to store a chunk,
// so readers never wait for a decode.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace voice {

class SoundTrack {
public:
    static constexpr int rate = 48000;
    static constexpr std::int64_t chunkSize = 384000;  // 8 s
    static constexpr std::size_t keptChunks = 4;

    // None when the file has no audio stream or no positive, finite duration. Chunks 0 and 1 are
    // queued.
    static std::shared_ptr<SoundTrack> open(const std::filesystem::path& file);
    ~SoundTrack();
    SoundTrack(const SoundTrack&) = delete;
    SoundTrack& operator=(const SoundTrack&) = delete;

    std::int64_t length() const { return length_; }
    const std::filesystem::path& file() const { return file_; }

    // Queues chunk n for decoding unless it is out of range, decoded or queued already.
    void prefetch(std::int64_t n);
    // The largest magnitude among decoded samples in [max(position − window, 0), min(length, position));
    // missing chunks count as nothing. Prefetches the range's last chunk and the next.
    float peak(std::int64_t position, std::int64_t window);

    // Adds samples [start, start + count) × gain into `out` (out[0] is sample `start`) from the
    // decoded chunks; true when anything was added. Samples outside the track or in chunks not yet
    // decoded add nothing.
    bool addInto(float* out, std::int64_t start, int count, float gain);

    // For tests: waits until chunk n is decoded (or `seconds` pass).
    bool waitForChunk(std::int64_t n, double seconds);
    bool hasChunk(std::int64_t n) const;
    bool isPending(std::int64_t n) const;

private:
    SoundTrack(std::filesystem::path file, std::int64_t length, std::vector<int> streams);
    void decode(std::int64_t n);

    const std::filesystem::path file_;
    const std::int64_t length_;
    const std::vector<int> streams_;  // audio stream indices

    mutable std::mutex lock_;
    // guarded by lock_
    std::map<std::int64_t, std::shared_ptr<const std::vector<float>>> chunks_;
    std::vector<std::int64_t> order_;  // oldest first
    std::set<std::int64_t> pending_;

    std::unique_ptr<platform::DispatchQueue> queue_;  // last: stopped first
};

// The chunk decoder on its own, for the track and its tests: samples n × 8 s … (n + 1) × 8 s of every
// audio stream of `file`, mixed to 48 kHz mono; silence where the file cannot be read.
std::vector<float> decodeSoundChunk(const std::filesystem::path& file, const std::vector<int>& streams,
                                    std::int64_t n);

}  // namespace voice
