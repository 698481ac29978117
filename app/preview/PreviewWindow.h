#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "preview/PreviewContent.h"

class QKeyEvent;
class QPlainTextEdit;

namespace nuvra {
class SerialQueue;
}

namespace nuvra::app {

// The preview window of our own, for desktops without GNOME's previewer: a picture, the beginning of a
// text, a folder's item count, or a large icon with the file's details. It never takes the keyboard
// focus, so the panel keeps typing and moving the selection while it is open; files are read on a
// queue of its own and only the latest request is shown.
class PreviewWindow : public QWidget {
public:
    PreviewWindow();
    ~PreviewWindow() override;

    // Shows `path`, loading it off the GUI thread; the previous content stays until the new one arrives.
    void showFor(const std::string& path);
    const PreviewContent& content() const { return content_; }
    // Whether the content on screen is the one last asked for.
    bool loaded() const { return loadedGeneration_ == generation_; }
    const std::string& requestedPath() const { return requested_; }

    // Keys that reach this window (a click can give it the focus on some window managers): Escape and
    // Ctrl+Y close it, everything else goes to `onKey` (the panel's key table).
    std::function<bool(QKeyEvent*)> onKey;
    std::function<void()> onClose;

    static constexpr int preferredWidth = 720;
    static constexpr int preferredHeight = 540;
    static constexpr int headerHeight = 52;
    static constexpr int margin = 16;
    static constexpr int noteHeight = 26;

    // The line that says why the content is not shown, or that a text is only its beginning; empty
    // when there is nothing to say.
    QString note() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void apply(PreviewContent content, uint64_t generation);
    QRect body() const;
    QRect textArea() const;

    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<bool> alive_;
    QPlainTextEdit* text_;
    PreviewContent content_;
    std::string requested_;
    // Read by the loading queue to skip requests that a newer one replaced.
    std::atomic<uint64_t> generation_{0};
    uint64_t loadedGeneration_ = 0;
};

}  // namespace nuvra::app
