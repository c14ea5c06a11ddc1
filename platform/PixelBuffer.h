#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A BGRA picture, 8 bits per channel, rows 64-byte aligned (bytesPerRow is a multiple of 64).
// Shared across threads through PixelBufferRef; whoever writes must know nobody else reads meanwhile.
class PixelBuffer {
public:
    static constexpr int bytesPerPixel = 4;
    static constexpr std::size_t rowAlignment = 64;

    // A buffer outside any pool, cleared to zero; none when the size is not positive or memory runs out.
    static std::shared_ptr<PixelBuffer> create(int width, int height);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::size_t byteCount() const { return bytesPerRow_ * std::size_t(height_); }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* row(int y) { return data_ + bytesPerRow_ * std::size_t(y); }
    const std::uint8_t* row(int y) const { return data_ + bytesPerRow_ * std::size_t(y); }

    static std::size_t strideFor(int width);

private:
    friend class PixelBufferPool;
    PixelBuffer(int width, int height, std::size_t bytesPerRow, std::uint8_t* data);
    // Allocates a cleared buffer; null on failure.
    static std::unique_ptr<PixelBuffer> allocate(int width, int height);

    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::uint8_t* data_;
    bool mapped_ = false;  // pages of its own, given back to the system when freed
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// A set of same-size buffers for the frame path. take() hands one out; it comes back when its last
// holder lets go. The pool may go first: buffers still out are then simply freed.
// Buffers are made on demand up to `capacity`. Those that stayed free through a whole round of
// `trimRound` takes were not needed then: they are freed, so a pool holds what is in flight rather
// than what a moment's hold-up once took. Any thread.
class PixelBufferPool {
public:
    // Throws std::invalid_argument for a size or capacity that is not positive.
    PixelBufferPool(int width, int height, int capacity);
    ~PixelBufferPool();

    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A free buffer (contents: whatever its last user left), or none when all are out; that is counted.
    PixelBufferRef take();

    int width() const { return width_; }
    int height() const { return height_; }
    int capacity() const { return capacity_; }
    // How many take() calls found the pool empty.
    std::uint64_t exhaustedCount() const;
    // Buffers handed out and not yet returned.
    int outstanding() const;
    // Buffers that exist now, out or free.
    int made() const;

    // About ten seconds of pictures at 30 a second.
    static constexpr int trimRound = 300;

    struct Shared;

private:
    int width_;
    int height_;
    int capacity_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
