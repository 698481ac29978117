#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

namespace nuvra::app {

// What the preview window shows for one file, read from disk off the GUI thread. Everything is
// plain data (a QImage, not a pixmap), so it can cross to the main thread as it is.
struct PreviewContent {
    enum class Kind { image, text, folder, other, missing };
    // Why the content is not shown although the kind would show it; the window says so.
    enum class Problem { none, noPermission, unreadable, undecodable };

    Kind kind = Kind::missing;
    std::string path;  // bytes, as the index holds them
    QString name;
    uint64_t sizeBytes = 0;
    int64_t modifiedSeconds = 0;
    QString mimeName;         // "image/png"
    QString mimeDescription;  // "PNG image"
    QString iconName;         // theme icon of the type
    QImage image;             // kind image: already scaled to fit the box, EXIF orientation applied
    QString text;             // kind text: the beginning of the file
    bool textTruncated = false;
    int64_t itemCount = 0;  // kind folder; -1 when the folder cannot be read
    Problem problem = Problem::none;
};

namespace PreviewLoad {

// Text files show their first 256 KiB: enough to read, and loaded in a few milliseconds.
inline constexpr int64_t textLimitBytes = 256 * 1024;

// Reads the file at `path` (bytes, opened as they are, so any name works) for a preview whose image
// area is `box` device pixels. Blocking I/O: call it on a worker thread.
PreviewContent load(const std::string& path, QSize box);

}  // namespace PreviewLoad

}  // namespace nuvra::app
