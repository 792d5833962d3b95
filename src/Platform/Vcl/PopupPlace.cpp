#include "Platform/Vcl/PopupPlace.h"

#include <algorithm>

namespace vcl {

TRect PopupBounds(const TRect& anchor, int width, int height, const TRect& area) {
  const int below = area.Bottom - anchor.Bottom;
  const int above = anchor.Top - area.Top;
  const bool under = height <= below || below >= above;
  const int shown = std::max(0, std::min(height, under ? below : above));
  const int top = under ? anchor.Bottom : anchor.Top - shown;
  const int left = std::max(area.Left, std::min(anchor.Left, area.Right - width));
  return TRect{left, top, left + width, top + shown};
}

}  // namespace vcl
