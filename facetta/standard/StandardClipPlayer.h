#pragma once
// The clip player visitors and props play their stacked-alpha videos with: the torsos' clip video
// reader, so one decoding path serves bodies, visitors and props.

#include "facetta/extras/ClipPlayer.h"

namespace facetta {

ClipPlayerMaker standardClipPlayers();

}  // namespace facetta
