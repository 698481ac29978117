#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <functional>
#include <optional>

#include "chrome/Symbols.h"
#include "chrome/Theme.h"

namespace nuvra::app {

// The panel's text buttons. filter: a kind filter whose title cross-fades from the secondary label
// colour to the accent colour when it becomes active (the capsule behind it is the filter bar's);
// plain: text only, brighter on hover, with an optional trailing symbol; primary: white text on an
// accent plate. Buttons that take the focus (the welcome's) act on Space and Return and show a ring
// while the keyboard brought the focus to them.
class ChromeButton : public QAbstractButton {
public:
    enum class Style { filter, plain, primary };

    ChromeButton(const QString& title, Style style, double pixels, Theme::Weight weight, QWidget* parent = nullptr);

    Style chromeStyle() const { return style_; }
    bool active() const { return active_; }
    void setActive(bool active);
    bool hovered() const { return hovered_; }
    void setTrailingSymbol(std::optional<Symbol> symbol) { trailing_ = symbol; }
    void setTextTint(std::optional<QColor> tint) { tint_ = tint; }
    std::function<void()> onPress;

    // Cross-fades the filter title to its active or normal colour (at once when the panel is not on screen).
    void updateFilterText();
    // How far the filter title has gone towards the accent colour (0 to 1).
    double activeMix() const { return activeMix_; }

    int titleWidth() const;

    // Whether the focus ring shows: the button has the focus and it came from the keyboard.
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A checkable button (a filter) is checked by its owner's state, never by its own click.
    void nextCheckState() override {}
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Style style_;
    bool active_ = false;
    bool hovered_ = false;
    std::optional<Symbol> trailing_;
    std::optional<QColor> tint_;
    double activeMix_ = 0;
    bool keyboardFocus_ = false;
};

}  // namespace nuvra::app
