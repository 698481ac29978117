/*
 * Supplies the tray icon, drawing it at four sizes when the theme has none, so that common tray
 * heights need no scaling.
 */
#include "shell/TrayIcon.h"

#include <QPainter>
#include <QPixmap>

#include "chrome/Symbols.h"
#include "chrome/Theme.h"

namespace nuvra::app {

QIcon trayIconImage() {
    const QIcon themed = QIcon::fromTheme(QStringLiteral("edit-find"));
    if (!themed.isNull()) return themed;
    QIcon drawn;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At size 32 the margin is 3.84, leaving a 24.32 square, and the last argument is about
        // 2.9.
        const double inset = size * 0.12;
        drawSymbol(painter, Symbol::magnifier, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), Theme::label(),
                   size / 11.0);
        painter.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

}  // namespace nuvra::app
