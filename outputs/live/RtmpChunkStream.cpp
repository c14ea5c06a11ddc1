/*
 * Cuts outgoing RTMP messages into chunks and rebuilds incoming ones. The writer keeps no state;
 * the reader holds unread bytes in one buffer and a partly received payload for each chunk stream.
 * Received bytes go in through append, then readMessage is called until it gives none. A chunk
 * changes nothing in the reader until all its bytes are there, so a short read is simply parsed
 * again later.
 */
#include "outputs/live/RtmpChunkStream.h"

#include <algorithm>

namespace outputs {

namespace {

void put24(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void put32be(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    put24(out, v);
}

std::uint32_t be(const std::uint8_t* p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> RtmpChunkWriter::message(int chunkStreamId, std::uint8_t type,
                                                                  std::uint32_t messageStreamId,
                                                                  std::uint32_t timestamp,
                                                                  const std::uint8_t* payload, std::size_t size)
{
    if (size > maxPayload || chunkStreamId < 2 || chunkStreamId > 63)
        return std::nullopt;
    // A timestamp this large doesn't fit below the 24-bit marker 0xFFFFFF, so the marker goes in
    // the field and the full value follows the header.
    const bool ext = timestamp >= 0xFFFFFF;
    const std::size_t full = size / outChunk;
    std::vector<std::uint8_t> out;
    // An upper bound, so the pushes below don't reallocate. 10000 bytes give full = 2 and chunks
    // of 4096, 4096 and 1808.
    out.reserve(size + 16 + 5 * full + (ext ? 4 * full : 0));
    out.push_back(std::uint8_t(chunkStreamId));
    put24(out, ext ? 0xFFFFFF : timestamp);
    put24(out, std::uint32_t(size));
    out.push_back(type);
    // The message stream id goes out lowest byte first, unlike the other header fields.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(messageStreamId >> (8 * i)));
    if (ext)
        put32be(out, timestamp);
    std::size_t at = 0;
    // Runs at least once, so an empty payload still gives a header.
    do {
        if (at > 0) {
            out.push_back(std::uint8_t(0xC0 + chunkStreamId));
            // Continuation chunks repeat the extended timestamp; readMessage expects it there too.
            if (ext)
                put32be(out, timestamp);
        }
        const std::size_t n = std::min<std::size_t>(outChunk, size - at);
        out.insert(out.end(), payload + at, payload + at + n);
        at += n;
    } while (at < size);
    return out;
}

std::vector<std::uint8_t> RtmpChunkWriter::control(std::uint8_t type, std::uint32_t value)
{
    std::uint8_t body[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                            std::uint8_t(value)};
    // Four bytes on chunk stream 2 pass both checks in message(), so there is a value to
    // dereference.
    return *message(2, type, 0, 0, body, 4);
}

void RtmpChunkReader::append(const std::uint8_t* data, std::size_t size)
{
    // Drops consumed bytes only when none are left, or when they exceed 64 KiB and outnumber the
    // unread ones, so an erase moves less than it frees. Pointers from front() don't survive this
    // call.
    if (head_ > 0 && head_ == rx_.size()) {
        rx_.clear();
        head_ = 0;
    } else if (head_ > 65536 && head_ * 2 > rx_.size()) {
        rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
    rx_.insert(rx_.end(), data, data + size);
}

void RtmpChunkReader::consume(std::size_t n)
{
    head_ += std::min(n, buffered());
}

void RtmpChunkReader::setChunkSize(std::uint32_t size)
{
    size &= 0x7FFFFFFF;
    inChunk_ = size == 0 ? 1 : size;
}

std::optional<RtmpMessage> RtmpChunkReader::readMessage()
{
    while (!failed()) {
        const std::uint8_t* p = front();
        const std::size_t avail = buffered();
        if (avail < 1)
            return std::nullopt;
        const int fmt = p[0] >> 6;
        std::uint32_t csid = p[0] & 0x3F;
        std::size_t at = 1;
        // Low bits 0 and 1 announce longer ids: one more byte, or two with the lowest first. Bytes
        // 1 and 2 give 1 + 512 + 64 = 577.
        if (csid == 0) {
            if (avail < 2)
                return std::nullopt;
            csid = std::uint32_t(p[1]) + 64;
            at = 2;
        } else if (csid == 1) {
            if (avail < 3)
                return std::nullopt;
            csid = (std::uint32_t(p[1]) | (std::uint32_t(p[2]) << 8)) + 64;
            at = 3;
        }
        static constexpr std::size_t headerLength[4] = {11, 7, 3, 0};
        const std::size_t mh = headerLength[fmt];
        if (avail < at + mh)
            return std::nullopt;

        // Looks up without inserting, so an incomplete chunk on a new id leaves no entry behind.
        auto found = incoming_.find(csid);
        Incoming fresh;
        Incoming& in = found != incoming_.end() ? found->second : fresh;
        bool ext = in.ext;
        std::uint32_t length = in.length;
        std::uint8_t type = in.type;
        // Format 3 has no timestamp field and keeps the stream's last ext; formats 2 and 3 also
        // keep its length and type.
        if (fmt <= 2)
            ext = be(p + at, 3) == 0xFFFFFF;
        if (fmt <= 1) {
            length = be(p + at + 3, 3);
            type = p[at + 6];
        }
        std::size_t headerEnd = at + mh + (ext ? 4 : 0);
        if (avail < headerEnd)
            return std::nullopt;
        // Must precede the subtraction below, which would wrap around in unsigned arithmetic.
        if (length < in.payload.size()) {
            problem_ = "a chunk declares a message shorter than the part already received";
            return std::nullopt;
        }
        if (length > maxMessage) {
            problem_ = "a message of " + std::to_string(length) + " bytes is too long";
            return std::nullopt;
        }
        // With chunk size 128, a 300-byte message arrives as 128, 128 and 44.
        const std::size_t take = std::min<std::size_t>(length - in.payload.size(), inChunk_);
        if (avail < headerEnd + take)
            return std::nullopt;
        // Finished streams keep their entries, so idle ones count towards the limit as well.
        if (found == incoming_.end() && incoming_.size() >= maxChunkStreams) {
            problem_ = "too many chunk streams";
            return std::nullopt;
        }
        // The chunk is whole: commit it.
        Incoming& state = found != incoming_.end() ? found->second : incoming_[csid];
        state.ext = ext;
        state.length = length;
        state.type = type;
        state.payload.insert(state.payload.end(), p + headerEnd, p + headerEnd + take);
        head_ += headerEnd + take;
        if (state.payload.size() >= state.length) {
            RtmpMessage m{state.type, std::move(state.payload)};
            // Only the payload is reset: length, type and ext stay for later chunks with shorter
            // headers.
            state.payload = {};
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace outputs
