#pragma once
// The web background's player with its engine loaded from a library of its own the first time a web
// background plays. The engine's libraries and the OpenGL drivers it needs stay out of a session
// that never plays one.

#include "pipeline/Backgrounds.h"

namespace app {

pipeline::Backgrounds::WebPlayer loadedWebPlayer();

}  // namespace app
