/*
 * Turns the panel's size and measured text widths into rectangles. frames() stacks the field,
 * filters, list and footer from top to bottom, and field(), filters(), footer() and cell() each
 * divide one strip in that strip's own coordinates, so callers translate the results.
 * visibleRows() and plate() work on the scrolled list and share rowHeight and listInset, which
 * keeps plates and rows aligned.
 */
#include "panel/PanelLayout.h"

#include <algorithm>
#include <cmath>

namespace nuvra::app::PanelLayout {

Frames frames(double w, double h, double hair) {
    const double listTop = fieldHeight + hair + filterHeight;
    // The list takes what the fixed strips leave: at height 560 and hair 0.5 it starts at 104.5,
    // is 421 high and ends at 525.5, where the bottom line begins.
    const double listHeight = std::max(h - listTop - footerHeight - hair, 0.0);
    return {.field = QRectF(0, 0, w, fieldHeight),
            .topLine = QRectF(0, fieldHeight, w, hair),
            .filters = QRectF(0, fieldHeight + hair, w, filterHeight),
            .list = QRectF(0, listTop, w, listHeight),
            .bottomLine = QRectF(0, h - footerHeight - hair, w, hair),
            .footer = QRectF(0, h - footerHeight, w, footerHeight)};
}

FieldFrames field(double w, double h) {
    return {.glass = QRectF(24, (h - 22) / 2, 22, 22),
            .input = QRectF(58, (h - 29) / 2, std::max(w - 144, 0.0), 29),
            .accessory = QRectF(w - 68, (h - 16) / 2, 16, 16),
            .settings = QRectF(w - 44, (h - 26) / 2, 26, 26)};
}

FilterFrames filters(const QVector<int>& titleWidths, int sortTitleWidth, double w) {
    FilterFrames out;
    double x = 18;
    for (int title : titleWidths) {
        const double width = title + 22;
        out.buttons.push_back(QRectF(x, 7, width, 26));
        x += width + 2;
    }
    const double sortWidth = sortTitleWidth + 16;
    out.sort = QRectF(w - 18 - sortWidth, 7, sortWidth, 26);
    return out;
}

FooterFrames footer(const QVector<HintSize>& hints, double w, bool actionable) {
    FooterFrames out;
    double sum = 0;
    QVector<double> widths;
    for (const HintSize& hint : hints) {
        const double keycap = std::max(hint.keyWidth + 10.0, 18.0);
        out.keycapWidths.push_back(keycap);
        widths.push_back(keycap + 5 + hint.labelWidth + 4);
        sum += widths.back();
    }
    // The spacing between hints is part of what they take from the right edge.
    const double start = w - 18 - sum - 42;
    double x = start;
    for (double width : widths) {
        out.hints.push_back(QRectF(x, 8, width, 18));
        x += width + 14;
    }
    const double right = actionable ? start - 16 : w - 22;
    out.status = QRectF(22, 9, std::max(right - 22, 0.0), 16);
    return out;
}

CellFrames cell(double w) {
    const double text = std::max(w - 236, 0.0);
    return {.icon = QRectF(26, 9, 32, 32),
            .name = QRectF(70, 8, text, 18),
            .path = QRectF(70, 27, text, 15),
            .date = QRectF(w - 150, 9, 124, 16),
            .size = QRectF(w - 150, 27, 124, 15)};
}

// At offset 120 and height 421, top is 114 and the range is [2, 11): floor and ceil keep partly
// visible rows. Clamping last to at least first means the range is never negative.
RowRange visibleRows(double offset, double height, int count) {
    const double top = offset - listInset;
    const int first = std::clamp(static_cast<int>(std::floor(top / rowHeight)), 0, count);
    const int last = std::clamp(static_cast<int>(std::ceil((top + height) / rowHeight)), first, count);
    return {first, last};
}

QRectF plate(int row, double w, double offset) {
    return QRectF(10, listInset + row * rowHeight - offset + 1, w - 20, rowHeight - 2);
}

}  // namespace nuvra::app::PanelLayout
