/*
 * Computes the panel's rectangle from two screen rectangles: the usable area limits the size, the
 * full screen sets the centre.
 */
#include "panel/PanelPlacement.h"

#include <algorithm>
#include <cmath>

namespace nuvra::app {

QRect panelPlacement(const QRect& screen, const QRect& available) {
    const int width = std::min(available.width() - 80, 800);
    const int height = std::min(available.height() - 120, 560);
    const double midX = screen.x() + screen.width() / 2.0;
    const double midY = screen.y() + screen.height() / 2.0;
    // An 800 x 560 panel on a 1920 x 1080 screen at the origin lands at 560, 260.
    const int left = static_cast<int>(std::lround(midX - width / 2.0));
    const int top = static_cast<int>(std::lround(midY - height / 2.0));
    return {left, top, width, height};
}

}  // namespace nuvra::app
