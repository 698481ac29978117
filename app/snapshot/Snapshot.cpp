#include "snapshot/Snapshot.h"

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QSaveFile>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "chrome/Theme.h"
#include "index/IndexStore.h"
#include "panel/ResultsView.h"
#include "panel/SearchViewController.h"
#include "panel/SurfaceTint.h"
#include "present/L10n.h"
#include "snapshot/SnapshotArguments.h"
#include "snapshot/SnapshotError.h"
#include "snapshot/SnapshotSettings.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"

namespace nuvra::app::Snapshot {

namespace {

// The language switch holds for one run only, whichever way the run ends.
struct LanguageOverride {
    explicit LanguageOverride(const std::optional<std::string>& language) {
        if (language) L10n::setSnapshotChinese(*language == "zh");
    }
    ~LanguageOverride() { L10n::setSnapshotChinese(std::nullopt); }
};

// Lets posted work (layout requests, icon replies) run; waits with no fixed sleep when nothing is queued.
void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// 0 or the errno of the write that failed.
int writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

}  // namespace

std::string write(QWidget& view, const std::string& output) {
    const int width = view.width() * 2, height = view.height() * 2;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw SnapshotError("Cannot allocate 2x snapshot bitmap");
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.setDevicePixelRatio(1);  // the file holds pixels; no scale metadata
    // Quality 80 (a low zlib level) encoded the light results panel in 40 % less time than the default
    // level, for a file 10 % larger.
    if (!image.save(&buffer, "PNG", 80)) throw SnapshotError("Cannot encode snapshot PNG");

    const std::filesystem::path path(output);
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) throw SnapshotError("Cannot create folder " + path.parent_path().string() + ": " + error.message());
    }
    QSaveFile file(QString::fromStdString(output));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw SnapshotError("Cannot write " + output + ": " + file.errorString().toStdString());
    // Written to the descriptor: QFileDevice reports a write that stops part way (a nearly full disk)
    // as a short count with "Unknown error", and the reason is lost.
    if (const int code = writeAll(file.handle(), png); code != 0) {
        file.cancelWriting();
        throw SnapshotError("Cannot write " + output + ": " + std::strerror(code));
    }
    if (!file.commit()) throw SnapshotError("Cannot write " + output + ": " + file.errorString().toStdString());
    return "snapshot: " + output + " " + std::to_string(width) + "x" + std::to_string(height);
}

void run(const std::vector<std::string>& arguments) {
    const SnapshotArguments parsed = SnapshotArguments::parse(arguments);
    LanguageOverride language(parsed.language);

    std::shared_ptr<const IndexStore> store;
    if (parsed.loadsIndex()) {
        const std::string path = parsed.db.value_or(defaultSnapshotIndexPath());
        // One rendering and the process ends: the file's own pages serve better than a copy of them.
        store = IndexStore::loadMapped(path);
        if (!store) throw SnapshotError("Cannot load index: " + path);
    }
    if (parsed.state == "welcome") {
        Theme::setDark(parsed.appearance == "dark");
        WelcomeModel model(parsed.granted, /*snapshot=*/true);
        WelcomeWindow window(model, /*snapshot=*/true);
        settle();
        window.resizeToContent();
        const std::string line = write(window, parsed.output);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return;
    }
    if (parsed.state == "settings") {
        Theme::setDark(parsed.appearance == "dark");
        const std::string line = writeSettings(store, parsed.settingsScroll, parsed.output);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return;
    }

    Theme::setDark(parsed.appearance == "dark");
    SearchViewController controller(/*snapshot=*/true);
    QWidget& view = *controller.view();
    // The list reveals the selected row within its final height.
    view.resize(800, 560);
    controller.layout();
    const int selection = static_cast<int>(std::min<int64_t>(parsed.select, INT32_MAX));
    if (!controller.prepareSnapshot(parsed.state, parsed.query, parsed.options(), store, selection))
        throw SnapshotError("Cannot search snapshot index");
    controller.layout();

    // Icons of folders and apps arrive from their loader; wait for them up to a second.
    controller.results()->prepareVisibleRows();
    QElapsedTimer waited;
    waited.start();
    while (controller.results()->icons().pendingCount() > 0 && waited.elapsed() < 1000) {
        settle();
        if (controller.results()->icons().pendingCount() > 0) QThread::msleep(2);
    }
    settle();
    controller.layout();
    const std::string line = write(view, parsed.output);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace nuvra::app::Snapshot
