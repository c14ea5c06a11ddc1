#pragma once
// One real-time playback callback's work: hand PipeWire the samples the ring holds for its next buffer
// (or silence), without locking or allocating.

struct pw_stream;

namespace voice {

class FeedRing;

void playFromRing(pw_stream* stream, FeedRing& ring);

}  // namespace voice
