#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace nuvra::app {

// The small line symbols of the panel. They are drawn, tinted with the colour of the text beside them,
// so they follow the appearance and need no icon theme.
enum class Symbol { magnifier, gear, clear, sortArrows };

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color, double lineWidth);

// Type icons when the icon theme has none: a page with a folded corner, a folder, an application tile.
enum class FallbackIcon { document, folder, application };
QIcon fallbackIcon(FallbackIcon which);

}  // namespace nuvra::app
