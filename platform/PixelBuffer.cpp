#include "platform/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace platform {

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
    std::free(data_);
}

std::unique_ptr<PixelBuffer> PixelBuffer::allocate(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const std::size_t stride = strideFor(width);
    const std::size_t size = stride * std::size_t(height);  // a multiple of the alignment, as aligned_alloc wants
    auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(rowAlignment, size));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, size);
    return std::unique_ptr<PixelBuffer>(new PixelBuffer(width, height, stride, data));
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height)
{
    return allocate(width, height);
}

struct PixelBufferPool::Shared {
    std::mutex mutex;
    // guarded by mutex
    std::vector<std::unique_ptr<PixelBuffer>> free;
    int made = 0;
    int outstanding = 0;
    std::uint64_t exhausted = 0;
};

PixelBufferPool::PixelBufferPool(int width, int height, int capacity)
    : width_(width)
    , height_(height)
    , capacity_(capacity)
    , shared_(std::make_shared<Shared>())
{
    if (width <= 0 || height <= 0 || capacity <= 0)
        throw std::invalid_argument("PixelBufferPool needs a positive size and capacity");
    shared_->free.reserve(std::size_t(capacity));
}

PixelBufferPool::~PixelBufferPool() = default;

PixelBufferRef PixelBufferPool::take()
{
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->free.empty()) {
            buffer = std::move(shared_->free.back());
            shared_->free.pop_back();
        } else if (shared_->made < capacity_) {
            ++shared_->made;  // counted before allocating, so two callers never overshoot
        } else {
            ++shared_->exhausted;
            return nullptr;
        }
        ++shared_->outstanding;
    }
    if (!buffer) {
        buffer = PixelBuffer::allocate(width_, height_);
        if (!buffer) {
            std::lock_guard lock(shared_->mutex);
            --shared_->made;
            --shared_->outstanding;
            ++shared_->exhausted;
            return nullptr;
        }
    }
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

}  // namespace platform
