#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace nuvra::app {

// The panel's look: colours of the current appearance, fonts by pixel size and weight, text measurement.
// Colours follow the palette the application built for the light or dark appearance; the views read
// them at every paint, so switching the appearance needs no new views.
namespace Theme {

enum class Weight { light, regular, medium, semibold };

// The appearance in force. Set once at start (desktop setting, NUVRA_APPEARANCE, or the snapshot's
// choice) and whenever the desktop switches; also installs the matching application palette.
void setDark(bool dark);
bool dark();
bool dark(const QWidget* view);

QColor accent();
QColor label();           // the text colour at full strength
QColor secondaryLabel();  // 0.55
QColor tertiaryLabel();   // 0.3
QColor separator();       // 0.1
QColor labelAlpha(double alpha);
QColor accentAlpha(double alpha);

// The system font at `pixels` device-independent pixels, with the Chinese family appended so Chinese
// text gets Chinese glyphs even where fontconfig would pick a Japanese face.
QFont font(double pixels, Weight weight = Weight::regular);

// Width of `text` in `font`, rounded up to a whole pixel.
int textWidth(const QString& text, const QFont& font);

// One device pixel in logical pixels: 1 / the window's pixel ratio, or 1/2 for a view in no visible
// window (a snapshot renders at ratio 2, which the view itself cannot see).
double hairline(const QWidget* view);

}  // namespace Theme
}  // namespace nuvra::app
