#pragma once
// Where a drop-down list, a calendar or a pick list opens for the control it belongs to.

#include "Platform/Vcl/Controls.h"

namespace vcl {

// The screen rectangle of a pop-up of that size for a control whose screen rectangle is `anchor`,
// inside the screen's `area`: under the control, or over it when there is more room there; no
// higher than that room (a list then scrolls), and moved left to end on the screen.
TRect PopupBounds(const TRect& anchor, int width, int height, const TRect& area);

}  // namespace vcl
