#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <functional>

class QInputMethodEvent;
class QKeyEvent;

namespace nuvra::app {

class TintPlate;

// The text input. Keys go to the controller first (unless an input method is composing); only keys it
// does not consume reach the line edit.
class SearchInput : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<bool(QKeyEvent*)> handleKey;
    // The Menu key's context-menu request: true when the owner opened a menu of its own (the selected
    // row's) instead of the field's.
    std::function<bool()> onKeyboardMenu;
    // An input method is composing text (preedit) that is not part of the field's text yet.
    bool composing() const { return composing_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool composing_ = false;
};

// The gear at the right end of the field row: a plate and a brighter gear on hover. A button to
// assistive technology, which can focus and press it; the keyboard reaches the settings by Ctrl+,.
class SettingsButton : public QAbstractButton {
public:
    explicit SettingsButton(QWidget* parent = nullptr);
    std::function<void()> onPress;
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TintPlate* background_;
    bool hovered_ = false;
};

// The clear button's place in the field row: the field paints the symbol as it fades and scales; this
// takes the click and is the button assistive technology sees, there only while the symbol is.
class ClearButton : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The field row: magnifier, the text input, the clear button or the indexing spinner in one place,
// and the settings button.
class SearchField : public QWidget {
public:
    explicit SearchField(QWidget* parent = nullptr);

    SearchInput* input() const { return input_; }
    SettingsButton* settingsButton() const { return settings_; }
    ClearButton* clearButton() const { return clear_; }
    QString text() const;
    void setText(const QString& text);

    bool indexing = false;
    void updateAccessory();
    void clearText();
    void retranslate();

    bool clearVisible() const { return clearVisible_; }
    bool progressVisible() const { return progressVisible_; }

    std::function<void()> onChange;
    std::function<void()> onSettings;
    std::function<bool(QKeyEvent*)> onKey;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SearchInput* input_;
    SettingsButton* settings_;
    ClearButton* clear_;
    bool clearVisible_ = false;
    bool progressVisible_ = false;
    double clearOpacity_ = 0;
    double progressOpacity_ = 0;
    double spinnerTurn_ = 0;
};

}  // namespace nuvra::app
