#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QKeyEvent;
class QWidget;

namespace nuvra::app {

class DBusReceiver;
class PreviewWindow;

// The preview of the selected result: GNOME's previewer when it runs on the session bus, else the
// preview window of our own. It follows the selection while open and closes with the panel.
class QuickLook {
public:
    enum class Backend { none, asking, gnome, window };

    explicit QuickLook(QWidget* panelView);
    ~QuickLook();

    // The selected file's path, or none while a placeholder shows or nothing is selected.
    std::function<std::optional<std::string>()> selectedPath;
    // Keys that reach the preview window go to the panel's key table.
    std::function<bool(QKeyEvent*)> onKey;
    // The preview closed by itself (window manager): the panel may now hide if it lost the focus.
    std::function<void()> onClosed;

    bool visible() const { return backend_ != Backend::none; }
    Backend backend() const { return backend_; }
    void toggle();
    // The selection moved: show the new one if a preview is open.
    void reload();
    void close();
    // The window of our own once it was needed; null before.
    PreviewWindow* window() const { return window_.get(); }

private:
    void showWindow(const std::string& path);
    void stopWatching();

    QWidget* panelView_;
    Backend backend_ = Backend::none;
    std::unique_ptr<PreviewWindow> window_;
    // Hears GNOME's previewer close by its own keys or button while it shows our file.
    DBusReceiver* previewerWatch_ = nullptr;
    std::shared_ptr<bool> alive_;
    uint64_t generation_ = 0;
};

}  // namespace nuvra::app
