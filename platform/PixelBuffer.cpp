/*
 * Allocates zeroed, row-aligned pixel memory and recycles it through a pool of bounded size.
 * Taking from the pool reuses a free buffer, or makes one while under capacity, or returns null.
 * The returned reference carries a deleter that puts the buffer back, or frees it when the pool
 * has gone. Counters and the free list sit in a shared block under one mutex, while allocating and
 * trimming release memory outside it.
 */
#include "platform/PixelBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace platform {

namespace {

constexpr std::size_t mappedFrom = std::size_t(1) << 20;

}  // namespace

// Rounds the row up to a multiple of the alignment: with an alignment of 64, 100 raw bytes become
// 128, and 128 stay 128.
std::size_t PixelBuffer::strideFor(int width)
{
    const std::size_t raw = std::size_t(width) * bytesPerPixel;
    return (raw + rowAlignment - 1) / rowAlignment * rowAlignment;
}

PixelBuffer::PixelBuffer(int width, int height, std::size_t bytesPerRow, std::uint8_t* data)
    : width_(width)
    , height_(height)
    , bytesPerRow_(bytesPerRow)
    , data_(data)
{
}

PixelBuffer::~PixelBuffer()
{
    // The flag must match how the memory was obtained, and byteCount() must equal the size that
    // was mapped.
    if (mapped_)
        ::munmap(data_, byteCount());
    else
        std::free(data_);
}

std::unique_ptr<PixelBuffer> PixelBuffer::allocate(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const std::size_t stride = strideFor(width);
    const std::size_t size = stride * std::size_t(height);  // a multiple of the alignment, as aligned_alloc wants
    // A large picture gets pages of its own (cleared by the system): freed, they leave the process,
    // where the allocator would keep them for itself once it had given back one such block.
    if (size >= mappedFrom) {
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return nullptr;
        std::unique_ptr<PixelBuffer> b(new PixelBuffer(width, height, stride, static_cast<std::uint8_t*>(pages)));
        b->mapped_ = true;
        return b;
    }
    auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(rowAlignment, size));
    if (data == nullptr)
        return nullptr;
    // aligned_alloc leaves the memory as it finds it; clearing it gives small buffers the same
    // zeroed start as mapped ones.
    std::memset(data, 0, size);
    return std::unique_ptr<PixelBuffer>(new PixelBuffer(width, height, stride, data));
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height)
{
    return allocate(width, height);
}

// Under the mutex, made equals outstanding plus the number of free buffers. Each change below
// keeps that balance, and the capacity check relies on it.
struct PixelBufferPool::Shared {
    std::mutex mutex;
    // guarded by mutex
    std::vector<std::unique_ptr<PixelBuffer>> free;
    int made = 0;
    int outstanding = 0;
    std::uint64_t exhausted = 0;
    // This round: takes so far, and the fewest buffers left free after one.
    int takes = 0;
    std::size_t leastFree = SIZE_MAX;
};

PixelBufferPool::PixelBufferPool(int width, int height, int capacity)
    : width_(width)
    , height_(height)
    , capacity_(capacity)
    , shared_(std::make_shared<Shared>())
{
    if (width <= 0 || height <= 0 || capacity <= 0)
        throw std::invalid_argument("PixelBufferPool needs a positive size and capacity");
    // Room for the full capacity up front means that returning a buffer, which happens in a
    // deleter, never has to grow the vector.
    shared_->free.reserve(std::size_t(capacity));
}

PixelBufferPool::~PixelBufferPool() = default;

PixelBufferRef PixelBufferPool::take()
{
    std::unique_ptr<PixelBuffer> buffer;
    std::vector<std::unique_ptr<PixelBuffer>> idle;  // freed after the lock
    {
        std::lock_guard lock(shared_->mutex);
        Shared& s = *shared_;
        if (!s.free.empty()) {
            // A reused buffer keeps the pixels its last holder left; only a new one starts zeroed.
            buffer = std::move(s.free.back());
            s.free.pop_back();
        } else if (s.made < capacity_) {
            ++s.made;  // counted before allocating, so two callers never overshoot
        } else {
            ++s.exhausted;
            return nullptr;
        }
        ++s.outstanding;
        // Sampled after the buffer is taken, so it measures what this round never needed. If the
        // lowest count in a round was 2, two buffers were surplus throughout, and the trim below
        // releases two.
        s.leastFree = std::min(s.leastFree, s.free.size());
        if (++s.takes >= trimRound) {
            const std::size_t spare = std::min(s.leastFree, s.free.size());
            for (std::size_t i = 0; i < spare; ++i) {
                idle.push_back(std::move(s.free.back()));
                s.free.pop_back();
            }
            s.made -= int(spare);
            s.takes = 0;
            s.leastFree = SIZE_MAX;
        }
    }
    // Allocation runs without the lock, so other threads can take and return buffers meanwhile.
    if (!buffer) {
        buffer = PixelBuffer::allocate(width_, height_);
        if (!buffer) {
            std::lock_guard lock(shared_->mutex);
            // Gives back the slot reserved above, so a later take may try again; the failure
            // counts as exhaustion.
            --shared_->made;
            --shared_->outstanding;
            ++shared_->exhausted;
            return nullptr;
        }
    }
    // A weak reference lets buffers outlive the pool without keeping its free list alive. In the
    // deleter, the locked pointer outlives the guard, so the mutex is still there when it is
    // unlocked.
    std::weak_ptr<Shared> home = shared_;
    return PixelBufferRef(buffer.release(), [home](PixelBuffer* b) {
        std::unique_ptr<PixelBuffer> owned(b);
        if (auto pool = home.lock()) {
            std::lock_guard lock(pool->mutex);
            --pool->outstanding;
            pool->free.push_back(std::move(owned));
        }
        // else: the pool is gone and the buffer is freed here
    });
}

std::uint64_t PixelBufferPool::exhaustedCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->exhausted;
}

int PixelBufferPool::outstanding() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->outstanding;
}

int PixelBufferPool::made() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->made;
}

}  // namespace platform
