#pragma once

#include <QByteArray>
#include <string>

namespace nuvra::app {

namespace FileUrl {

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded, so a
// name with invalid UTF-8 or a newline names exactly the bytes on disk.
QByteArray encoded(const std::string& path);

// Whether Qt's file functions can name `path`: they take a QString, and a name that is not valid UTF-8
// comes back from it with replacement characters, which may name another file.
bool qtCanName(const std::string& path);

}  // namespace FileUrl

}  // namespace nuvra::app
