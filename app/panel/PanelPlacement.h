#pragma once

#include <QRect>

namespace nuvra::app {

// Where the panel goes on a screen: at most 800 x 560, leaving 40 points each side and 60 above and
// below within the usable area, and centred on the whole screen (not the usable area, so a top bar
// does not push it down).
QRect panelPlacement(const QRect& screen, const QRect& available);

}  // namespace nuvra::app
