/*
 * Builds the texts of one result row and paints them. configure() turns a store record and the
 * query into display strings once, and paint() only lays them out, eliding to the row's current
 * width, so one cell can be painted again at another size. The icon is not set by configure(); the
 * caller fills it in before or after the first paint.
 */
#include "panel/ResultCell.h"

#include <QFontMetricsF>
#include <QPainter>

#include "chrome/Theme.h"
#include "index/VornFlag.h"
#include "panel/PanelLayout.h"
#include "present/L10n.h"
#include "present/Presentation.h"
#include "settings/DriveChoices.h"
#include "system/DriveNames.h"
#include "system/IconProvider.h"

namespace nuvra::app {

namespace {

// Replaces one UTF-16 unit by one unit, so the text keeps its length and ranges computed from the
// raw name still index it correctly.
QString displayName(const std::string& name) {
    QString text = QString::fromStdString(name);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar(0xFFFD);
    return text;
}

// Draws `text` left to right in runs of the name font and the highlight font, cut in the middle when
// the whole does not fit into `box`.
void drawRuns(QPainter& painter, const QRectF& box, const QString& text, const QVector<ResultCell::Run>& runs) {
    const QFont plain = Theme::font(13.5, Theme::Weight::medium);
    const QFont bold = Theme::font(13.5, Theme::Weight::semibold);
    const QFontMetricsF plainMetrics(plain), boldMetrics(bold);
    // Elision and drawing share this measure, so the pieces chosen to fit the box have the same
    // widths when x advances past them.
    const auto measure = [&](QStringView piece, bool highlighted) {
        return (highlighted ? boldMetrics : plainMetrics).horizontalAdvance(piece.toString());
    };
    // Centres the plain font's ascent plus descent in the box. With height 18, ascent 13 and
    // descent 4 the baseline is 13.5 below the top. Both fonts use it, so highlighted runs don't
    // jump.
    const double baseline = box.top() + (box.height() + plainMetrics.ascent() - plainMetrics.descent()) / 2;
    double x = box.left();
    for (const Elision::Piece& piece : Elision::name(text, runs, box.width(), measure)) {
        const QString shown = piece.ellipsis ? QString(Elision::ellipsis) : text.mid(piece.start, piece.length);
        painter.setFont(piece.highlighted ? bold : plain);
        painter.setPen(piece.highlighted ? Theme::accent() : Theme::label());
        painter.drawText(QPointF(x, baseline), shown);
        x += measure(shown, piece.highlighted);
    }
}

}  // namespace

ResultCell ResultCell::configure(const ResultItem& item, const Query& query, Date now, const std::string& home,
                                 bool chinese) {
    ResultCell cell;
    cell.displayedPath = QString::fromStdString(item.path);
    cell.name = displayName(item.name);
    for (const HighlightRange& range : Presentation::highlightRanges(item.name, query))
        cell.highlights.push_back({static_cast<int>(range.location), static_cast<int>(range.length)});
    cell.folder = displayName(folderText(item.parentPath, home, DriveNames::current()));
    cell.date = QString::fromStdString(
        Presentation::dateText(Date(std::chrono::seconds(item.modified)), now, CalendarContext{}, chinese));
    // The app test comes first, so an app that is also a directory gets the app text. A package
    // that isn't an app falls through to a size, unlike a plain folder.
    if (item.kind == static_cast<uint8_t>(Kind::app))
        cell.size = QString::fromStdString(L10n::text("meta.app"));
    else if ((item.flags & VornFlag::dir) && !(item.flags & VornFlag::package))
        cell.size = QString::fromStdString(L10n::text("meta.folder"));
    else
        cell.size = QString::fromStdString(Presentation::sizeText(item.size, chinese));
    cell.toolTip = cell.displayedPath;
    return cell;
}

void ResultCell::paint(QPainter& painter, const QRectF& row) const {
    // The frames start at the row's own origin; each is moved by the row's top-left before use.
    const PanelLayout::CellFrames f = PanelLayout::cell(row.width());
    const QPointF o = row.topLeft();
    paintIcon(painter, icon, f.icon.translated(o));
    drawRuns(painter, f.name.translated(o), name, highlights);

    const QFont small = Theme::font(11.5);
    const QFontMetricsF metrics(small);
    painter.setFont(small);
    painter.setPen(Theme::secondaryLabel());
    const QRectF path = f.path.translated(o);
    // The folder has its own elision, measured with the same font that paints it; date and size
    // are simply cut at the right.
    painter.drawText(path, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     Elision::folder(folder, path.width(),
                                     [&](QStringView text) { return metrics.horizontalAdvance(text.toString()); }));
    const QRectF date = f.date.translated(o);
    painter.drawText(date, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(this->date, Qt::ElideRight, date.width()));
    painter.setPen(Theme::tertiaryLabel());
    const QRectF size = f.size.translated(o);
    painter.drawText(size, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(this->size, Qt::ElideRight, size.width()));
}

}  // namespace nuvra::app
