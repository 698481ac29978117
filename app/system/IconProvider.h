#pragma once

#include <QCache>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QRectF;

namespace nuvra {
class SerialQueue;
}

namespace nuvra::app {

// Icons of result rows. Type icons come from the icon theme by MIME type (by the name's extension) and
// are kept per type forever; folders, packages and apps have icons of their own, looked up off the main
// thread (a launcher's Icon= line, a folder's XDG role) and kept for the last 500 paths. Simultaneous
// requests for one path share one load. Main thread only, except the loads.
class IconProvider {
public:
    using Completion = std::function<void(const QIcon&)>;

    IconProvider();
    ~IconProvider();

    // The icon to draw now. For entries with icons of their own, `completion` later receives the
    // loaded one unless it was already known.
    QIcon icon(const std::string& name, const std::string& pathBytes, uint8_t flags, uint8_t kind,
               Completion completion);

    // Loads still under way; the snapshot waits for them.
    int pendingCount() const { return static_cast<int>(pending_.size()); }

    // The type key of an entry: "/application", "/package", "/folder", or the lower-cased extension.
    static QString typeKey(const std::string& name, uint8_t flags, uint8_t kind);

    // What the background load found: a theme name or a decoded image.
    struct Loaded {
        QString themeName;
        QImage image;
    };
    static Loaded loadOwnIcon(const QString& path, uint8_t flags, uint8_t kind, const QString& home);

    // The theme names of the icon the list shows for an entry, best first, for other programs to look
    // up in their own theme (the desktop's search): a launcher's Icon= value, a folder's role, the MIME
    // type's icon and its generic one. Any thread; reads a launcher file.
    static QStringList themeNames(const std::string& name, const std::string& pathBytes, uint8_t flags, uint8_t kind,
                                  const QString& home);

private:
    QIcon typeIcon(const QString& key, const std::string& name);
    void finish(const QString& path, const Loaded& loaded);

    QCache<QString, QIcon> paths_;
    QHash<QString, QIcon> extensions_;
    QHash<QString, std::vector<Completion>> pending_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<std::atomic<bool>> alive_;
    QString home_;
};

// `icon` as drawn into a box of `logical` pixels on a device of `devicePixelRatio`, keeping its aspect
// ratio. Icon themes draw each size for whole scales and draw their small sizes as monochrome glyphs;
// at a fractional scale Qt asks the theme for the device pixels (48 for a 32-pixel icon at 1.5) and
// gets the 16-pixel glyph of the triple scale. The icon is asked for at the whole scale above instead,
// which the theme answers with its full-colour picture, and scaled down to the device pixels.
QPixmap iconPixmap(const QIcon& icon, QSize logical, qreal devicePixelRatio);
// Draws `icon` centred in `box` with iconPixmap at the painter's device pixel ratio.
void paintIcon(QPainter& painter, const QIcon& icon, const QRectF& box);

// Points Qt's icon lookup at the installed themes: with no desktop session Qt's theme is "hicolor" and
// almost nothing resolves, so Breeze (with the SVG plugin) is the fallback.
void configureIconTheme();

}  // namespace nuvra::app
