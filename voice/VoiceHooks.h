#pragma once
// What the recorder and the live microphone take from the voice subsystem: the live voice settings,
// a voice processor of their own, and the shared sound mix.

#include "outputs/mic/SoundHooks.h"

namespace voice {

// Blocks longer than the processor takes are handed over in pieces.
outputs::SoundHooks soundHooks();

}  // namespace voice
