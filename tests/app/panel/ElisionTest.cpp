#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "chrome/Theme.h"
#include "panel/Elision.h"
#include "panel/ResultCell.h"
#include "query/Query.h"

namespace nuvra::app {
namespace {

// One unit per UTF-16 code unit, bold or not: the tables below can then be read by counting characters.
double units(QStringView text, bool = false) { return static_cast<double>(text.size()); }

// The pieces as one line, highlighted text in brackets.
QString shown(const QString& text, const QVector<Elision::Piece>& pieces) {
    QString out;
    for (const Elision::Piece& piece : pieces) {
        if (piece.ellipsis)
            out += Elision::ellipsis;
        else if (piece.highlighted)
            out += QLatin1Char('[') + text.mid(piece.start, piece.length) + QLatin1Char(']');
        else
            out += text.mid(piece.start, piece.length);
    }
    return out;
}

// Highlight runs of `query` in `name`, as the result list computes them.
QVector<TextRun> runsOf(const QString& name, const std::string& query) {
    ResultItem item;
    item.name = name.toStdString();
    item.parentPath = "/home/me";
    item.path = item.pathBytes = "/home/me/" + item.name;
    const Date now(std::chrono::seconds(1'700'000'000));
    return ResultCell::configure(item, Query::parse(query, now, "/home/me"), now, "/home/me", false).highlights;
}

TEST(ElisionTest, NamesAreCutInTheMiddleKeepingTheExtensionAndTheFirstMatch) {
    const QString quarterly = QStringLiteral("Quarterly report final version (2).pdf");  // 38 units
    struct Case {
        QString name;
        std::string query;
        double width;
        QString expected;
    };
    const Case cases[] = {
        {.name = quarterly, .query = "pdf", .width = 38, .expected = "Quarterly report final version (2).[pdf]"},
        // No match to keep: the end keeps "(2)", which tells this file from its siblings.
        {.name = quarterly, .query = "", .width = 20, .expected = "Quarterly …n (2).pdf"},
        {.name = quarterly, .query = "quarterly", .width = 20, .expected = "[Quarterly] …n (2).pdf"},
        // A match near the end moves the cut before it.
        {.name = quarterly, .query = "version", .width = 20, .expected = "Quar…[version] (2).pdf"},
        // A match in the middle that neither side can reach is framed by two cuts.
        {.name = quarterly, .query = "final", .width = 20, .expected = "Quar…[final]…n (2).pdf"},
        {.name = quarterly, .query = "report", .width = 20, .expected = "Quar…[report]… (2).pdf"},
        {.name = quarterly, .query = "report", .width = 25, .expected = "Quarterly [report]… (2).pdf"},
        // Only the first match is kept; later ones may go.
        {.name = quarterly, .query = "r", .width = 20, .expected = "Qua[r]te[r]ly …n (2).pdf"},
        // A match longer than the row keeps its start and the extension.
        {.name = quarterly, .query = "\"report final version\"", .width = 14, .expected = "…[report f]….pdf"},
        // Too narrow even for the extension: an ordinary middle cut.
        {.name = quarterly, .query = "", .width = 4, .expected = "Qu…f"},
        // No extension (a leading dot, a sentence after a full stop): the end is kept by the middle cut.
        {.name = ".config-backup-of-the-old-laptop", .query = "", .width = 16, .expected = ".config-…-laptop"},
        {.name = "Mr. Smith wrote to the editor", .query = "", .width = 15, .expected = "Mr. Smi… editor"},
        // A pair of surrogates (one emoji) is never split.
        {.name = QStringLiteral("holiday 😀😀😀😀 photos.jpg"),
         .query = "",
         .width = 18,
         .expected = QStringLiteral("holiday …otos.jpg")},
    };
    for (const Case& c : cases) {
        const QVector<TextRun> runs = runsOf(c.name, c.query);
        const QString got = shown(c.name, Elision::name(c.name, runs, c.width, units));
        EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << c.name.toStdString() << " / " << c.query;
        EXPECT_LE(got.size() - got.count(QLatin1Char('[')) - got.count(QLatin1Char(']')), c.width);
    }
}

TEST(ElisionTest, FoldersKeepTheirFirstAndLastFolders) {
    struct Case {
        QString path;
        double width;
        QString expected;
    };
    const Case cases[] = {
        {.path = "~/Documents/Clients/2024", .width = 30, .expected = "~/Documents/Clients/2024"},
        {.path = "~/Documents/Clients/Acme/2024/Reports", .width = 22, .expected = "~/…/Acme/2024/Reports"},
        {.path = "~/Documents/Clients/Acme/2024/Reports", .width = 30, .expected = "~/…/Clients/Acme/2024/Reports"},
        // Room left after the last folders goes to whole folders at the front.
        {.path = "~/Projects/a-very-long-client-folder-name/2024/Reports",
         .width = 28,
         .expected = "~/Projects/…/2024/Reports"},
        {.path = "/usr/share/doc/packages/libfoo/examples", .width = 24, .expected = "/usr/…/libfoo/examples"},
        // The last folder alone is too long: it is cut inside, after the first folder.
        {.path = "~/a/an-extremely-long-folder-name", .width = 16, .expected = "~/…g-folder-name"},
        {.path = "/an-extremely-long-folder-name", .width = 12, .expected = "…folder-name"},
    };
    for (const Case& c : cases) {
        const QString got = Elision::folder(c.path, c.width, [](QStringView text) { return units(text); });
        EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << c.path.toStdString();
        EXPECT_LE(got.size(), c.width);
    }
}

// With the row's real fonts, across the widths a row can have: the drawn name fits, and keeps the
// extension and the first match whenever the row can hold them.
TEST(ElisionTest, RealFontsFitTheRowAndKeepWhatMatters) {
    const QFontMetricsF plain(Theme::font(13.5, Theme::Weight::medium));
    const QFontMetricsF bold(Theme::font(13.5, Theme::Weight::semibold));
    const Elision::Measure measure = [&](QStringView text, bool highlighted) {
        return (highlighted ? bold : plain).horizontalAdvance(text.toString());
    };
    struct Case {
        QString name;
        std::string query;
        QString match;
        QString extension;
    };
    const Case cases[] = {
        {.name = "Annual budget review for the board of directors final version (3).pdf",
         .query = "directors",
         .match = "directors",
         .extension = ".pdf"},
        {.name = "项目说明文档 第二版 最终修订稿 给客户的版本.docx",
         .query = "最终",
         .match = "最终",
         .extension = ".docx"},
        {.name = "IMG_20240517_183022_HDR_panorama_stitched_export.jpeg",
         .query = "hdr",
         .match = "HDR",
         .extension = ".jpeg"},
    };
    for (const Case& c : cases) {
        const QVector<TextRun> runs = runsOf(c.name, c.query);
        for (double width = 60; width <= 560; width += 25) {
            const QVector<Elision::Piece> pieces = Elision::name(c.name, runs, width, measure);
            double drawn = 0;
            QString text;
            bool matchShown = false;
            for (const Elision::Piece& piece : pieces) {
                const QString part =
                    piece.ellipsis ? QString(Elision::ellipsis) : c.name.mid(piece.start, piece.length);
                drawn += measure(part, piece.highlighted);
                text += part;
                matchShown |= piece.highlighted && part.compare(c.match, Qt::CaseInsensitive) == 0;
            }
            const std::string where = c.name.toStdString() + " at " + std::to_string(width);
            EXPECT_LE(drawn, width + 0.01) << where;
            const double needed = measure(c.match, true) + measure(c.extension, false) + 2 * measure(u"…", false);
            if (needed <= width) {
                EXPECT_TRUE(text.endsWith(c.extension)) << where << ": " << text.toStdString();
                EXPECT_TRUE(matchShown) << where << ": " << text.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace nuvra::app
