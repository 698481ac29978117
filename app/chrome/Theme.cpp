#include "chrome/Theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <cmath>

namespace nuvra::app::Theme {

namespace {

bool darkAppearance = false;

QPalette makePalette(bool dark) {
    QPalette p;
    const QColor window = dark ? QColor(35, 35, 38) : QColor(244, 244, 246);
    const QColor text = dark ? QColor(245, 245, 247) : QColor(29, 29, 31);
    const QColor accent = dark ? QColor(10, 132, 255) : QColor(0, 110, 230);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, dark ? QColor(30, 30, 32) : QColor(255, 255, 255));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    QColor placeholder = text;
    placeholder.setAlphaF(0.3f);
    p.setColor(QPalette::PlaceholderText, placeholder);
    // setColor above fills every group alike, which left disabled menu items ("Building index…", the
    // count, the shortcut warning) looking clickable. They take the text at a third of its strength.
    QColor disabled = text;
    disabled.setAlphaF(0.35f);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    // Fusion etches disabled text: a copy in Light one pixel down and right, under the text. Light is
    // near white whatever the appearance, so on the dark palette every disabled letter came out doubled.
    p.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    return p;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

void setDark(bool dark) {
    darkAppearance = dark;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        QApplication::setPalette(makePalette(dark));
}

bool dark() { return darkAppearance; }

bool dark(const QWidget* view) {
    const QColor window =
        view != nullptr ? view->palette().color(QPalette::Window) : QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

QColor accent() { return QGuiApplication::palette().color(QPalette::Highlight); }
QColor label() { return QGuiApplication::palette().color(QPalette::WindowText); }
QColor labelAlpha(double alpha) { return withAlpha(label(), alpha); }
QColor accentAlpha(double alpha) { return withAlpha(accent(), alpha); }
QColor secondaryLabel() { return labelAlpha(0.55); }
QColor tertiaryLabel() { return labelAlpha(0.3); }
QColor separator() { return labelAlpha(0.1); }

QFont font(double pixels, Weight weight) {
    // Rows ask for the same few fonts at every paint; building one resolves families each time.
    static QHash<qint64, QFont> made;
    const qint64 key = static_cast<qint64>(std::lround(pixels * 100)) * 8 + static_cast<int>(weight);
    const auto found = made.constFind(key);
    if (found != made.constEnd()) return *found;

    QFont f = QGuiApplication::font();
    // A generic name such as "Sans Serif" is not a family Qt can list first, so the face fontconfig
    // resolves it to goes first, and the Chinese face after it.
    const QString systemFamily = QFontInfo(QGuiApplication::font()).family();
    f.setFamilies({systemFamily, QStringLiteral("Noto Sans CJK SC")});
    // Point sizes keep the fraction that pixel sizes would round away.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    f.setPointSizeF(pixels * 72.0 / dpi);
    switch (weight) {
        case Weight::light:
            f.setWeight(QFont::Light);
            break;
        case Weight::regular:
            f.setWeight(QFont::Normal);
            break;
        case Weight::medium:
            f.setWeight(QFont::Medium);
            break;
        case Weight::semibold:
            f.setWeight(QFont::DemiBold);
            break;
    }
    made.insert(key, f);
    return f;
}

int textWidth(const QString& text, const QFont& font) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

double hairline(const QWidget* view) {
    const QWidget* window = view->window();
    if (window == nullptr || !window->isVisible()) return 0.5;
    const double ratio = window->devicePixelRatioF();
    return 1.0 / (ratio > 0 ? ratio : 1.0);
}

}  // namespace nuvra::app::Theme
