#include "snapshot/SnapshotSettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QLayout>
#include <QScrollBar>
#include <cmath>
#include <cstdlib>

#include "settings/KeyValueStore.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindow.h"
#include "settings/SettingsWindowController.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotError.h"

namespace nuvra::app::Snapshot {

std::optional<double> scrollFraction(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || std::isnan(value) || value < 0 || value > 1) return std::nullopt;
    return value;
}

std::string writeSettings(std::shared_ptr<const IndexStore> store, const std::optional<std::string>& scroll,
                          const std::string& output) {
    MemoryKeyValueStore settings;
    SettingsModel::Options options;
    options.snapshot = true;
    // The machine's own drives would make every snapshot differ: a data partition that is chosen, a
    // stick with a long label that is not, and a chosen drive that is not plugged in.
    options.user = "ana";
    options.mountTable = [] {
        return parseMountTable(
            "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
            "40 22 8:1 / /mnt/data rw - ext4 /dev/sda1 rw\n"
            "41 22 8:17 / /run/media/ana/KINGSTON rw - exfat /dev/sdb1 rw\n");
    };
    options.driveFacts = [](const std::string& mountPoint) {
        if (mountPoint == "/mnt/data") return DriveFacts{.label = "Data", .sizeBytes = 2'000'398'934'016};
        return DriveFacts{
            .label = "2024 夏天的照片和视频 Photos and videos from the summer (backup copy of the whole card)",
            .sizeBytes = 61'872'793'600};
    };
    settings.set(SettingsPreferences::includedDrives, std::vector<std::string>{"/mnt/data", "/srv/backup"});
    options.snapshotStore = std::move(store);
    SettingsModel model(settings, std::move(options));
    SettingsWindowController controller(model);
    SettingsWindow* window = controller.window();
    if (!window || !window->form()) throw SnapshotError("Cannot create settings view");
    window->resizeToContent();
    window->layout()->activate();
    // A first rendering delivers the pending resizes, which give the scroll area its range.
    QImage throwaway(window->size(), QImage::Format_ARGB32_Premultiplied);
    window->render(&throwaway);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    window->layout()->activate();
    if (scroll) {
        const std::optional<double> fraction = scrollFraction(*scroll);
        if (!fraction) throw SnapshotError("Invalid settings scroll fraction");
        // The scroll bar's range is the document height minus the visible height, at least 0.
        QScrollBar* bar = window->form()->verticalScrollBar();
        bar->setValue(static_cast<int>(std::lround(bar->maximum() * *fraction)));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        window->layout()->activate();
    }
    return write(*window, output);
}

}  // namespace nuvra::app::Snapshot
