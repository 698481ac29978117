#include "system/IconProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStringList>
#include <QTextStream>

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

// The Icon= value of a launcher's [Desktop Entry] group.
QString desktopIconValue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    bool inEntry = false;
    // Launchers are small; a file that is not one is not read to its end.
    for (int lines = 0; lines < 400 && !file.atEnd(); ++lines) {
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Icon="))) return line.mid(5).trimmed();
    }
    return {};
}

}  // namespace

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
      queue_(std::make_unique<SerialQueue>("com.brindle.nuvra.icons", QueuePriority::utility)),
      alive_(std::make_shared<bool>(true)),
      home_(QString::fromStdString(IndexConfig::homeDirectory())) {}

IconProvider::~IconProvider() {
    *alive_ = false;
    queue_.reset();  // finishes the load in progress; its reply finds the provider gone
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

IconProvider::Loaded IconProvider::loadOwnIcon(const QString& path, uint8_t flags, uint8_t kind, const QString& home) {
    Loaded loaded;
    if (kind == appKind && path.endsWith(QLatin1String(".desktop"))) {
        const QString value = desktopIconValue(path);
        if (value.startsWith('/')) {
            QImageReader reader(value);
            reader.setScaledSize(QSize(64, 64));
            loaded.image = reader.read();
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
    std::weak_ptr<bool> alive = alive_;
    const QString home = home_;
    queue_->async([this, alive, path, flags, kind, home] {
        Loaded loaded = loadOwnIcon(path, flags, kind, home);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, path, loaded = std::move(loaded)] {
                const std::shared_ptr<bool> live = alive.lock();
                if (live && *live) finish(path, loaded);
            },
            Qt::QueuedConnection);
    });
    return type;
}

}  // namespace nuvra::app
