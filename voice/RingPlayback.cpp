/*
 * Fills one dequeued PipeWire buffer with mono float samples from the ring and queues it again.
 */
#include "voice/RingPlayback.h"

#include "voice/FeedRing.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstdint>

namespace voice {

void playFromRing(pw_stream* stream, FeedRing& ring)
{
    if (!stream)
        return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer)
        return;
    spa_buffer* b = buffer->buffer;
    if (b->n_datas > 0 && b->datas[0].data) {
        spa_data& d = b->datas[0];
        // The size is in bytes: 8192 hold 2048 samples, and a request for 512 lowers the count to
        // 512.
        std::uint32_t count = d.maxsize / sizeof(float);
        if (buffer->requested > 0)
            count = std::min<std::uint32_t>(count, std::uint32_t(buffer->requested));
        ring.read(static_cast<float*>(d.data), int(count));
        d.chunk->offset = 0;
        d.chunk->stride = sizeof(float);
        d.chunk->size = count * sizeof(float);
    }
    // Queued even when it had no data, so the stream gets its buffer back.
    pw_stream_queue_buffer(stream, buffer);
}

}  // namespace voice
