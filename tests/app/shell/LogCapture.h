#pragma once

#include <QString>
#include <QStringList>

namespace nuvra::app::test {

// Collects the application's log lines (Qt's "com.brindle.nuvra.app" category) for as long as it
// lives; other messages go on to the previous handler.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const;
    bool contains(const QString& text) const;
    int count(const QString& text) const;
};

}  // namespace nuvra::app::test
