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
