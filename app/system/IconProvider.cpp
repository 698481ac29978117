#include "system/IconProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPixmapCache>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "base/Dispatch.h"
#include "chrome/Symbols.h"
#include "index/VornFlag.h"
#include "scan/IndexConfig.h"

namespace nuvra::app {

namespace {

constexpr uint8_t appKind = static_cast<uint8_t>(Kind::app);

QIcon themed(const QStringList& names) {
    for (const QString& name : names)
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return {};
}

// The folder roles of the XDG user directories, which icon themes draw with their own emblems.
QString folderRole(const QString& path, const QString& home) {
    if (path == home) return QStringLiteral("user-home");
    static const std::pair<const char*, const char*> roles[] = {
        {"Desktop", "user-desktop"},      {"Documents", "folder-documents"}, {"Downloads", "folder-download"},
        {"Music", "folder-music"},        {"Pictures", "folder-pictures"},   {"Videos", "folder-videos"},
        {"Public", "folder-publicshare"}, {"Templates", "folder-templates"},
    };
    if (!path.startsWith(home + '/')) return {};
    const QString rest = path.mid(home.size() + 1);
    for (const auto& [name, icon] : roles)
        if (rest == QLatin1String(name)) return QString::fromLatin1(icon);
    return {};
}

// Launchers are a few kilobytes, a few dozen with every translation; icon files a few hundred.
constexpr qint64 maxLauncherBytes = 1 << 20;
constexpr qint64 maxIconBytes = 8 << 20;

// A whole regular file of at most `maxBytes`, or nothing. Whoever writes a launcher names its icon, and
// may name a FIFO or a device: opening or reading one could block the icon queue forever, and with it
// every later icon and the application's exit.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) return std::nullopt;
    // Non-blocking, for a file swapped for a FIFO since the stat; fstat then tells what was opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.emplace();
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 || bytes->size() + got > maxBytes) {
                bytes.reset();
                break;
            }
            if (got == 0) break;
            bytes->append(chunk, got);
        }
    }
    ::close(fd);
    return bytes;
}

// The Icon= value of a launcher's [Desktop Entry] group.
QString desktopIconValue(const QString& path) {
    const std::optional<QByteArray> text = readRegularFile(path, maxLauncherBytes);
    if (!text) return {};
    bool inEntry = false;
    for (const QByteArray& raw : text->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Icon="))) return line.mid(5).trimmed();
    }
    return {};
}

QImage iconImage(const QString& path) {
    std::optional<QByteArray> bytes = readRegularFile(path, maxIconBytes);
    if (!bytes) return {};
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    // The extension picks the decoder first, as it would for the file; the content decides otherwise.
    QImageReader reader(&buffer, QFileInfo(path).suffix().toLower().toLatin1());
    const QSize box(64, 64);
    // A picture that is not square keeps its proportions inside the square every icon gets.
    if (const QSize size = reader.size(); size.isValid()) {
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        return reader.read();
    }
    const QImage image = reader.read();
    return image.isNull() || image.size() == box ? image
                                                 : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QPixmap iconPixmap(const QIcon& icon, QSize logical, qreal devicePixelRatio) {
    if (icon.isNull() || logical.isEmpty()) return {};
    // 1.0000001 is 1: a ratio computed from a screen's size must not double the request.
    const int whole = std::max(1, static_cast<int>(std::ceil(devicePixelRatio - 0.001)));
    const QString key = QStringLiteral("nuvra-icon-%1-%2x%3-%4")
                            .arg(icon.cacheKey())
                            .arg(logical.width())
                            .arg(logical.height())
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = icon.pixmap(logical * whole, 1.0);
    if (pixmap.isNull()) return pixmap;
    // The icon may answer smaller than asked (a fixed size, or not square): it shrinks in proportion.
    const QSize device = (QSizeF(pixmap.size()) * devicePixelRatio / whole).toSize().expandedTo(QSize(1, 1));
    if (pixmap.size() != device) pixmap = pixmap.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void paintIcon(QPainter& painter, const QIcon& icon, const QRectF& box) {
    const QPixmap pixmap = iconPixmap(icon, box.size().toSize(), painter.device()->devicePixelRatioF());
    if (pixmap.isNull()) return;
    const QSizeF size = pixmap.deviceIndependentSize();
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                        size.height());
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

void configureIconTheme() {
    QStringList paths = QIcon::themeSearchPaths();
    if (!paths.contains(QStringLiteral("/usr/share/icons"))) paths << QStringLiteral("/usr/share/icons");
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("breeze"));
}

IconProvider::IconProvider()
    : paths_(500),
      queue_(std::make_shared<SerialQueue>("com.brindle.nuvra.icons", QueuePriority::utility)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      home_(QString::fromStdString(IndexConfig::homeDirectory())) {}

IconProvider::~IconProvider() {
    *alive_ = false;
    // The queue's last owner is its own last work item, so its thread ends on its own once the load in
    // progress returns, and the loads still queued find the provider gone and read nothing. Quitting
    // does not wait for a file system that may never answer.
    SerialQueue& queue = *queue_;
    queue.async([last = std::move(queue_)]() mutable { last.reset(); });
}

QString IconProvider::typeKey(const std::string& name, uint8_t flags, uint8_t kind) {
    if (kind == appKind) return QStringLiteral("/application");
    if (flags & VornFlag::package) return QStringLiteral("/package");
    if (flags & VornFlag::dir) return QStringLiteral("/folder");
    const QString file = QString::fromStdString(name);
    const int dot = file.lastIndexOf('.');
    return dot > 0 ? file.mid(dot + 1).toLower() : QString();
}

QIcon IconProvider::typeIcon(const QString& key, const std::string& name) {
    const auto found = extensions_.constFind(key);
    if (found != extensions_.constEnd()) return *found;
    QIcon icon;
    if (key == QLatin1String("/application")) {
        icon = themed({QStringLiteral("application-x-executable"), QStringLiteral("applications-other")});
        if (icon.isNull()) icon = fallbackIcon(FallbackIcon::application);
    } else if (key == QLatin1String("/package") || key == QLatin1String("/folder")) {
        icon = themed({QStringLiteral("inode-directory"), QStringLiteral("folder")});
        if (icon.isNull()) icon = fallbackIcon(FallbackIcon::folder);
    } else {
        static const QMimeDatabase database;
        const QMimeType type =
            key.isEmpty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                          : database.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
        icon = themed({type.iconName(), type.genericIconName(), QStringLiteral("application-octet-stream"),
                       QStringLiteral("unknown")});
        if (icon.isNull()) icon = fallbackIcon(FallbackIcon::document);
    }
    extensions_.insert(key, icon);
    return icon;
}

QStringList IconProvider::themeNames(const std::string& name, const std::string& pathBytes, uint8_t flags, uint8_t kind,
                                     const QString& home) {
    const QString key = typeKey(name, flags, kind);
    const QString path = QFile::decodeName(QByteArray::fromStdString(pathBytes));
    if (key == QLatin1String("/folder") || key == QLatin1String("/package")) {
        const QString role = folderRole(path, home);
        return role.isEmpty() ? QStringList{QStringLiteral("folder")} : QStringList{role, QStringLiteral("folder")};
    }
    if (key == QLatin1String("/application")) {
        QStringList names;
        if (path.endsWith(QLatin1String(".desktop")))
            if (const QString value = desktopIconValue(path); !value.isEmpty()) names << value;
        return names << QStringLiteral("application-x-executable");
    }
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    QStringList names{type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic")};
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

IconProvider::Loaded IconProvider::loadOwnIcon(const QString& path, uint8_t flags, uint8_t kind, const QString& home) {
    Loaded loaded;
    if (kind == appKind && path.endsWith(QLatin1String(".desktop"))) {
        const QString value = desktopIconValue(path);
        if (value.startsWith('/')) {
            loaded.image = iconImage(value);
        } else {
            loaded.themeName = value;
        }
    } else if (flags & VornFlag::dir) {
        loaded.themeName = folderRole(path, home);
    }
    return loaded;
}

void IconProvider::finish(const QString& path, const Loaded& loaded) {
    QIcon icon;
    if (!loaded.image.isNull())
        icon = QIcon(QPixmap::fromImage(loaded.image));
    else if (!loaded.themeName.isEmpty())
        icon = themed({loaded.themeName});
    std::vector<Completion> waiting = pending_.take(path);
    if (icon.isNull()) {
        // Nothing of its own: the type icon stays, and the path is remembered as having none.
        paths_.insert(path, new QIcon());
        return;
    }
    paths_.insert(path, new QIcon(icon));
    for (const Completion& completion : waiting)
        if (completion) completion(icon);
}

QIcon IconProvider::icon(const std::string& name, const std::string& pathBytes, uint8_t flags, uint8_t kind,
                         Completion completion) {
    const QIcon type = typeIcon(typeKey(name, flags, kind), name);
    const bool ownIcon = (flags & (VornFlag::dir | VornFlag::package)) != 0 || kind == appKind;
    if (!ownIcon) return type;
    const QString path = QString::fromStdString(pathBytes);
    if (const QIcon* known = paths_.object(path)) return known->isNull() ? type : *known;
    auto waiting = pending_.find(path);
    if (waiting != pending_.end()) {
        waiting->push_back(std::move(completion));
        return type;
    }
    pending_.insert(path, {std::move(completion)});
    const QString home = home_;
    queue_->async([this, alive = alive_, path, flags, kind, home] {
        if (!*alive) return;
        Loaded loaded = loadOwnIcon(path, flags, kind, home);
        QCoreApplication* app = QCoreApplication::instance();
        if (!*alive || app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [this, alive, path, loaded = std::move(loaded)] {
                if (*alive) finish(path, loaded);
            },
            Qt::QueuedConnection);
    });
    return type;
}

}  // namespace nuvra::app
