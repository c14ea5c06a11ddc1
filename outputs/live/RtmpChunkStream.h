#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace outputs {

// The RTMP chunk layer: the writer cuts one whole message into chunks, the reader rebuilds whole
// messages from received bytes. Both belong to one stream and run on its queue only.

struct RtmpMessage {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
};

struct RtmpChunkWriter {
    static constexpr int outChunk = 4096;
    static constexpr std::uint32_t maxPayload = 0xFFFFFF;  // the 24-bit length field

    // The message's chunks in one buffer: a format-0 first chunk (12-byte header, plus the 4-byte
    // timestamp when it is 0xFFFFFF or more), then format-3 chunks of at most `outChunk` bytes.
    // Chunk stream ids must be 2..63. None when the payload does not fit the length field.
    static std::optional<std::vector<std::uint8_t>> message(int chunkStreamId, std::uint8_t type,
                                                            std::uint32_t messageStreamId, std::uint32_t timestamp,
                                                            const std::uint8_t* payload, std::size_t size);
    // A 4-byte big-endian control value on chunk stream 2, message stream 0, timestamp 0.
    static std::vector<std::uint8_t> control(std::uint8_t type, std::uint32_t value);
};

// Rebuilds messages from the server's bytes. The server is not trusted: a message longer than
// `maxMessage`, more than `maxChunkStreams` chunk streams, or a chunk whose declared length is smaller
// than what its chunk stream already collected make the reader fail for good (problem() says why).
class RtmpChunkReader {
public:
    static constexpr std::size_t maxMessage = 1 << 20;
    static constexpr std::size_t maxChunkStreams = 64;

    struct Incoming {
        std::uint32_t length = 0;
        std::uint8_t type = 0;
        bool ext = false;
        std::vector<std::uint8_t> payload;
    };

    void append(const std::uint8_t* data, std::size_t size);
    // The next whole message, or none when no message is complete yet (or the reader failed).
    std::optional<RtmpMessage> readMessage();

    // The server's chunk size: top bit ignored, 0 read as 1.
    void setChunkSize(std::uint32_t size);
    std::uint32_t chunkSize() const { return inChunk_; }

    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // Bytes not yet consumed.
    std::size_t buffered() const { return rx_.size() - head_; }
    // Drops `n` bytes from the front (the handshake's part).
    void consume(std::size_t n);
    const std::uint8_t* front() const { return rx_.data() + head_; }

private:
    std::vector<std::uint8_t> rx_;
    std::size_t head_ = 0;
    std::uint32_t inChunk_ = 128;
    std::unordered_map<std::uint32_t, Incoming> incoming_;
    std::string problem_;
};

}  // namespace outputs
