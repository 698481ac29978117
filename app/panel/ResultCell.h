#pragma once

#include <QIcon>
#include <QString>
#include <QVector>
#include <string>

#include "panel/Elision.h"
#include "panel/ResultItem.h"
#include "query/DateSize.h"
#include "query/Query.h"

class QPainter;
class QRectF;

namespace nuvra::app {

// What one row shows: the name with its highlighted runs, the abbreviated folder, date and size.
struct ResultCell {
    using Run = TextRun;  // UTF-16 positions of `name`
    QString name;
    QVector<Run> highlights;
    QString folder;
    QString date;
    QString size;
    QString toolTip;
    QString displayedPath;
    QIcon icon;

    // Texts of `item` for `query`. Control characters in the name (a newline, say) are shown as
    // U+FFFD so the row stays one line and the highlight positions stay valid.
    static ResultCell configure(const ResultItem& item, const Query& query, Date now, const std::string& home,
                                bool chinese);

    // Draws the row's content into `row` (its top-left is the row's origin).
    void paint(QPainter& painter, const QRectF& row) const;
};

}  // namespace nuvra::app
