/*
 * Takes over Qt's message handler while a capture lives and keeps one category's messages in a
 * list shared by all captures.
 */
#include "shell/LogCapture.h"

#include <QtGlobal>

namespace nuvra::app::test {

namespace {

QStringList captured;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && qstrcmp(context.category, "com.brindle.nuvra.app") == 0) {
        captured << message;
        return;
    }
    if (previous) previous(type, context, message);
}

}  // namespace

LogCapture::LogCapture() {
    // The list outlives a capture, so lines from an earlier one must go first.
    captured.clear();
    previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous); }

const QStringList& LogCapture::lines() const { return captured; }

bool LogCapture::contains(const QString& text) const { return count(text) > 0; }

int LogCapture::count(const QString& text) const {
    int n = 0;
    // A line that holds the text twice still adds one.
    for (const QString& line : captured) n += line.contains(text) ? 1 : 0;
    return n;
}

}  // namespace nuvra::app::test
