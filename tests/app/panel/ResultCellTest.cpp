/*
 * Checks how a search hit becomes the text and picture of one result row. A hand-built ResultItem
 * and a parsed query go into ResultCell::configure, and the tests read the highlights, size,
 * folder, date and tooltip from the cell it returns. The last test also paints cells into images
 * at several pixel ratios and compares the icons. The fixture sets the interface language to
 * English before each test and clears that setting afterwards; a test that needs Chinese switches
 * it itself.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>

#include "index/VornFlag.h"
#include "panel/PanelLayout.h"
#include "panel/ResultCell.h"
#include "present/L10n.h"
#include "system/IconProvider.h"

namespace nuvra::app {
namespace {

Date at(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

class ResultCellTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::setSnapshotChinese(false); }
    void TearDown() override { L10n::setSnapshotChinese(std::nullopt); }

    // Parsing and formatting get the same fixed time and home folder, so relative dates and the
    // "~" shortening do not depend on the clock or on the user running the test.
    static ResultCell configure(const ResultItem& item, const std::string& query) {
        const Query parsed = Query::parse(query, at(1'700'000'000), "/home/me");
        return ResultCell::configure(item, parsed, at(1'700'000'000), "/home/me", /*chinese=*/false);
    }
};

// The path is joined with a slash, so parent must not end in one. The modification time lies one
// hour before the fixed time that configure uses.
ResultItem file(std::string name, std::string parent, uint8_t flags = 0, uint8_t kind = 0, uint64_t size = 0) {
    ResultItem item;
    item.name = std::move(name);
    item.parentPath = std::move(parent);
    item.path = item.parentPath + "/" + item.name;
    item.pathBytes = item.path;
    item.flags = flags;
    item.kind = kind;
    item.size = size;
    item.modified = 1'700'000'000 - 3600;
    return item;
}

TEST_F(ResultCellTest, HighlightRunsMarkTheMatchWhereverItLies) {
    struct Case {
        std::string name, query;
        QVector<ResultCell::Run> runs;
    };
    // Starts and lengths count characters of the shown name, not UTF-8 bytes: four Chinese
    // characters and a space put "readme" at 5, where bytes would give 13. A term that occurs
    // twice gets two runs. An excluded term gets none even when the name contains it, so "!report
    // pdf" marks only "pdf" at 7.
    const Case cases[] = {
        {.name = "my readme notes.txt", .query = "readme", .runs = {{.start = 3, .length = 6}}},
        {.name = "README.md", .query = "readme", .runs = {{.start = 0, .length = 6}}},
        {.name = "项目说明 readme.docx", .query = "readme", .runs = {{.start = 5, .length = 6}}},
        {.name = "a-b-a", .query = "a", .runs = {{.start = 0, .length = 1}, {.start = 4, .length = 1}}},
        {.name = "report.pdf", .query = "!report pdf", .runs = {{.start = 7, .length = 3}}},
    };
    for (const Case& c : cases) {
        const ResultCell cell = configure(file(c.name, "/home/me/Documents"), c.query);
        // This must stop the test on a mismatch, because the loop below indexes highlights by the
        // expected count.
        ASSERT_EQ(cell.highlights.size(), c.runs.size()) << c.name;
        for (int i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(cell.highlights[i].start, c.runs[i].start) << c.name;
            EXPECT_EQ(cell.highlights[i].length, c.runs[i].length) << c.name;
        }
    }
}

TEST_F(ResultCellTest, SizeColumnNamesAppsAndFoldersAndMeasuresEverythingElse) {
    constexpr uint8_t app = static_cast<uint8_t>(Kind::app), folder = static_cast<uint8_t>(Kind::folder);
    struct Case {
        ResultItem item;
        const char* size;
    };
    // An app or folder shows its kind whatever its size is, so the 5,000,000 byte AppImage still
    // reads "App". A package carries the directory flag too, yet it is measured like a file. Units
    // are decimal: 12,000 bytes read "12 KB", and 999 stay in bytes.
    const Case cases[] = {
        {.item = file("Editor.desktop", "/usr/share/applications", 0, app, 300), .size = "App"},
        {.item = file("Tool.AppImage", "/opt", 0, app, 5'000'000), .size = "App"},
        {.item = file("Documents", "/home/me", VornFlag::dir, folder), .size = "Folder"},
        {.item = file("Bundle.pkg", "/home/me", VornFlag::dir | VornFlag::package, 0, 12'000), .size = "12 KB"},
        {.item = file("notes.txt", "/home/me", 0, 0, 999), .size = "999 bytes"},
    };
    for (const Case& c : cases) EXPECT_EQ(configure(c.item, "x").size.toStdString(), c.size) << c.item.name;
}

TEST_F(ResultCellTest, SizeColumnSpeaksTheInterfaceLanguage) {
    // Both the global language setting and the chinese argument below are switched, so that no
    // part of the text falls back to English. TearDown clears the setting again.
    L10n::setSnapshotChinese(true);
    const Query query = Query::parse("x", at(1'700'000'000), "/home/me");
    const auto size = [&](const ResultItem& item) {
        return ResultCell::configure(item, query, at(1'700'000'000), "/home/me", /*chinese=*/true).size.toStdString();
    };
    EXPECT_EQ(size(file("notes.txt", "/home/me", 0, 0, 13)), "13 字节");
    // Zero has a wording of its own, a spelled-out zero with KB, and does not follow the pattern
    // of the 13 byte case.
    EXPECT_EQ(size(file("empty.txt", "/home/me", 0, 0, 0)), "零 KB");
    EXPECT_EQ(size(file("Documents", "/home/me", VornFlag::dir, static_cast<uint8_t>(Kind::folder))), "文件夹");
}

TEST_F(ResultCellTest, FolderIsAbbreviatedAndTheToolTipIsTheFullPath) {
    const ResultCell cell = configure(file("a.txt", "/home/me/Documents"), "a");
    EXPECT_EQ(cell.folder, QStringLiteral("~/Documents"));
    EXPECT_EQ(cell.toolTip, QStringLiteral("/home/me/Documents/a.txt"));
    EXPECT_EQ(cell.displayedPath, cell.toolTip);
    // This compares the date with itself after replacing its first six characters, so it holds
    // only if the date starts with "Today " and it leaves the time of day open.
    EXPECT_EQ(cell.date, QStringLiteral("Today ") + cell.date.mid(6));
}

TEST_F(ResultCellTest, ControlCharactersStayOnOneLineAndKeepHighlightPositions) {
    const ResultCell cell = configure(file("line\nbreak readme\r.txt", "/home/me"), "readme");
    EXPECT_FALSE(cell.name.contains(QChar('\n')));
    EXPECT_FALSE(cell.name.contains(QChar('\r')));
    // Equal length shows that each control character is replaced by exactly one other character.
    // Removing or widening one would shift the highlight positions that follow it.
    EXPECT_EQ(cell.name.size(), QStringLiteral("line\nbreak readme\r.txt").size());
    ASSERT_EQ(cell.highlights.size(), 1);
    EXPECT_EQ(cell.name.mid(cell.highlights[0].start, cell.highlights[0].length), QStringLiteral("readme"));
}

// The icon region of a row painted at `ratio`, in device pixels.
QImage paintedIcon(const ResultCell& cell, qreal ratio) {
    const QRectF row(0, 0, 600, 50);
    // The image is sized in device pixels, 900 by 75 at a ratio of 1.5. Setting the ratio on it
    // lets the cell paint in the same logical coordinates at each scale.
    QImage image((row.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        cell.paint(painter, row);
    }
    const QRectF icon = PanelLayout::cell(row.width()).icon;
    // The layout gives the icon in logical units while copy works in device pixels, so position
    // and size are both multiplied. A side of 32 becomes 48 at 1.5.
    return image.copy(QRectF(icon.topLeft() * ratio, icon.size() * ratio).toRect());
}

// Themes draw small file-type icons as monochrome glyphs ({;} for C++) and the row size in full colour.
// At 150 % a row must show the full-colour picture that 200 % shows, only smaller.
TEST_F(ResultCellTest, FractionalScalesShowTheIconOfTheWholeScaleAbove) {
    IconProvider icons;
    for (const char* name : {"main.cpp", "report.pdf", "notes.txt"}) {
        SCOPED_TRACE(name);
        ResultCell cell = configure(file(name, "/home/me"), "x");
        cell.icon = icons.icon(name, std::string("/home/me/") + name, 0, 0, nullptr);
        for (const qreal ratio : {1.25, 1.5, 1.75}) {
            // Within this loop the name at means the painted image and hides the function at
            // defined above.
            const QImage at = paintedIcon(cell, ratio);
            // The reference is the same cell painted at 2.0 and shrunk to the same pixel size, so
            // the two images can be compared pixel by pixel.
            const QImage wanted =
                paintedIcon(cell, 2.0).scaled(at.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            double difference = 0;
            for (int y = 0; y < at.height(); ++y)
                for (int x = 0; x < at.width(); ++x) {
                    const QColor a = at.pixelColor(x, y), b = wanted.pixelColor(x, y);
                    difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                  std::abs(a.blue() - b.blue()) + std::abs(a.alpha() - b.alpha());
                }
            // The sum is divided by pixels times four channels, which gives a mean difference on
            // the 0 to 255 scale. A 48 by 48 icon has 9,216 channel values, so the total must stay
            // below 110,592. The margin leaves room for the two ways of scaling to differ slightly
            // at edges, while a different picture should exceed it.
            EXPECT_LT(difference / (at.width() * at.height() * 4), 12) << "at " << ratio;
        }
    }
}

}  // namespace
}  // namespace nuvra::app
