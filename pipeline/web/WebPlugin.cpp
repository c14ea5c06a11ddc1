// The web background's engine as a library of its own, loaded the first time a web background plays:
// the engine's libraries and the OpenGL drivers it draws with are not in the process before that.
#include "pipeline/web/WebBackground.h"

extern "C" __attribute__((visibility("default"))) void quilloraWebPlayer(pipeline::Backgrounds::WebPlayer* out)
{
    *out = pipeline::webPlayer();
}
