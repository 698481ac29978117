#include "preview/PreviewContent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

#include "preview/ScaledPng.h"

namespace nuvra::app {

namespace {

QString nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

PreviewContent::Problem problemOf(int error) {
    return error == EACCES || error == EPERM ? PreviewContent::Problem::noPermission
                                             : PreviewContent::Problem::unreadable;
}

int64_t countItems(const std::string& path, PreviewContent::Problem& problem) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        problem = problemOf(errno);
        return -1;
    }
    int64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

// Opens the path's bytes with open(2): Qt's own file names go through QString, which cannot carry a
// name that is not valid UTF-8.
// Fails with the errno of the open.
int openBytes(QFile& file, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EIO;
    }
    return 0;
}

bool isImage(const QMimeType& type) {
    static const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QByteArray& name : readable)
        if (type.inherits(QString::fromLatin1(name))) return true;
    return false;
}

void loadImage(PreviewContent& content, QFile& file, QSize box) {
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // Large pictures are decoded at the size they are shown (JPEG decodes scaled for free); rotated
    // ones report their stored size, so the box is compared with both sides.
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height())) {
        const QSize fit = size.scaled(box.expandedTo(box.transposed()), Qt::KeepAspectRatio);
        reader.setScaledSize(fit);
    }
    const bool png = reader.format() == "png";  // asked before the read, which forgets it on failure
    QImage image = reader.read();
    // Qt decodes a PNG whole before it scales, and refuses pictures whose whole decoding exceeds its
    // allocation limit (128 MB by default): those are read row by row at the size they are shown.
    if (image.isNull() && png && file.seek(0)) image = ScaledPng::read(file, box);
    if (image.isNull()) {
        content.problem = PreviewContent::Problem::undecodable;
        return;
    }
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    content.image = std::move(image);
    content.kind = PreviewContent::Kind::image;
}

void loadText(PreviewContent& content, QFile& file) {
    const QByteArray bytes = file.read(PreviewLoad::textLimitBytes);
    content.textTruncated = !file.atEnd();
    QStringDecoder decoder(QStringDecoder::Utf8);
    content.text = decoder.decode(bytes);
    content.kind = PreviewContent::Kind::text;
}

}  // namespace

PreviewContent PreviewLoad::load(const std::string& path, QSize box) {
    PreviewContent content;
    content.path = path;
    content.name = nameOf(path);
    QMimeDatabase types;
    auto describe = [&](const QMimeType& type) {
        content.mimeName = type.name();
        content.mimeDescription = type.comment();
        content.iconName = type.iconName();
    };
    content.kind = PreviewContent::Kind::other;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Gone since it was listed, or behind a folder this user may not enter.
        if (errno == ENOENT || errno == ENOTDIR) {
            content.kind = PreviewContent::Kind::missing;
            return content;
        }
        content.problem = problemOf(errno);
        describe(types.mimeTypeForFile(content.name, QMimeDatabase::MatchExtension));
        return content;
    }
    content.sizeBytes = static_cast<uint64_t>(info.st_size);
    content.modifiedSeconds = info.st_mtim.tv_sec;
    if (S_ISDIR(info.st_mode)) {
        describe(types.mimeTypeForName(QStringLiteral("inode/directory")));
        content.iconName = QStringLiteral("folder");
        content.itemCount = countItems(path, content.problem);
        content.kind = PreviewContent::Kind::folder;
        return content;
    }
    QFile file;
    const int openError = S_ISREG(info.st_mode) ? openBytes(file, path) : 0;
    if (openError != 0) content.problem = problemOf(openError);
    const bool readable = S_ISREG(info.st_mode) && openError == 0;
    const QMimeType type = readable ? types.mimeTypeForFileNameAndData(content.name, &file)
                                    : types.mimeTypeForFile(content.name, QMimeDatabase::MatchExtension);
    describe(type);
    if (!readable) return content;
    if (isImage(type)) {
        file.seek(0);
        loadImage(content, file, box);
        if (content.kind == PreviewContent::Kind::image) return content;
    }
    if (type.inherits(QStringLiteral("text/plain"))) {
        file.seek(0);
        loadText(content, file);
        content.problem = PreviewContent::Problem::none;
    }
    return content;
}

}  // namespace nuvra::app
