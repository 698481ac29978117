#pragma once

#include <QRectF>
#include <QVector>

namespace nuvra::app {

// Geometry of the search panel, as small pure functions that tests call without a window. Every
// figure is in logical pixels; `hairline` is one device pixel (0.5 at device pixel ratio 2).
namespace PanelLayout {

inline constexpr double panelWidth = 800;
inline constexpr double panelHeight = 560;
inline constexpr double cornerRadius = 22;
inline constexpr double fieldHeight = 64;
inline constexpr double filterHeight = 40;
inline constexpr double footerHeight = 34;
inline constexpr double rowHeight = 50;
inline constexpr double listInset = 6;  // above the first row and below the last

struct Frames {
    QRectF field, topLine, filters, list, bottomLine, footer;
};
Frames frames(double width, double height, double hairline);

// The search field row: magnifier, input, clear button and spinner (one place), settings button.
struct FieldFrames {
    QRectF glass, input, accessory, settings;
};
FieldFrames field(double width, double height);

// Filter buttons from x = 18 left to right, 2 apart; the sort button right-aligned 18 from the edge.
struct FilterFrames {
    QVector<QRectF> buttons;
    QRectF sort;
};
FilterFrames filters(const QVector<int>& titleWidths, int sortTitleWidth, double width);

// The footer: key hints right-aligned (keycap, then label), the status line taking what is left.
struct HintSize {
    int keyWidth = 0;
    int labelWidth = 0;
};
struct FooterFrames {
    QVector<QRectF> hints;
    QVector<double> keycapWidths;
    QRectF status;
};
FooterFrames footer(const QVector<HintSize>& hints, double width, bool actionable);

// One result row of width w: icon, name, folder, date, size.
struct CellFrames {
    QRectF icon, name, path, date, size;
};
CellFrames cell(double width);

// Rows seen through a list of `height` scrolled by `offset` (the content's top inset included):
// [first, last), clamped to `count`.
struct RowRange {
    int first = 0;
    int last = 0;
};
RowRange visibleRows(double offset, double height, int count);

// The plates behind a row: the row's rectangle inset 10 horizontally and 1 vertically.
QRectF plate(int row, double width, double offset);

}  // namespace PanelLayout
}  // namespace nuvra::app
