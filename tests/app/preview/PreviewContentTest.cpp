#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <functional>
#include <string>

#include "TempTree.h"
#include "preview/PreviewContent.h"

namespace nuvra::app {
namespace {

using Kind = PreviewContent::Kind;

void writeImage(const std::string& path, QSize size, const char* format,
                QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QImageWriter writer(QString::fromStdString(path), format);
    writer.setTransformation(transformation);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
}

// Each kind of file the preview reads, from real files on disk.
TEST(PreviewContentTest, EachKindOfFileIsReadForItsPreview) {
    nuvra::test::TempTree tree;
    const QSize box(400, 300);
    struct Case {
        const char* name;
        std::function<std::string()> make;
        Kind kind;
        std::function<void(const PreviewContent&)> check;
    };
    const std::vector<Case> cases = {
        {.name = "a small picture keeps its size",
         .make =
             [&] {
                 std::string p = tree.path("pic.png");
                 writeImage(p, {40, 20}, "png");
                 return p;
             },
         .kind = Kind::image,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.image.size(), QSize(40, 20)); }},
        {.name = "a large picture is decoded to fit the box",
         .make =
             [&] {
                 std::string p = tree.path("big.jpg");
                 writeImage(p, {4000, 1000}, "jpeg");
                 return p;
             },
         .kind = Kind::image,
         .check =
             [&](const PreviewContent& c) {
                 EXPECT_LE(c.image.width(), box.width());
                 EXPECT_LE(c.image.height(), box.height());
                 EXPECT_NEAR(c.image.width() / double(c.image.height()), 4.0, 0.1);
             }},
        {.name = "a rotated photo stands upright",
         .make =
             [&] {
                 std::string p = tree.path("turned.jpg");
                 writeImage(p, {60, 20}, "jpeg", QImageIOHandler::TransformationRotate90);
                 return p;
             },
         .kind = Kind::image,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.image.size(), QSize(20, 60)); }},
        {.name = "text under a name that is not UTF-8 and holds a newline",
         .make = [&] { return tree.write("bad\xff\nname.txt", "héllo\nworld\n"); },
         .kind = Kind::text,
         .check =
             [](const PreviewContent& c) {
                 EXPECT_EQ(c.text, QStringLiteral("héllo\nworld\n"));
                 EXPECT_FALSE(c.textTruncated);
             }},
        {.name = "a long text shows its first 256 KiB",
         .make = [&] { return tree.write("long.log", std::string(300 * 1024, 'x')); },
         .kind = Kind::text,
         .check =
             [](const PreviewContent& c) {
                 EXPECT_EQ(c.text.size(), PreviewLoad::textLimitBytes);
                 EXPECT_TRUE(c.textTruncated);
             }},
        {.name = "a folder counts its items",
         .make =
             [&] {
                 tree.write("folder/a");
                 tree.write("folder/b");
                 tree.write("folder/sub/c");
                 return tree.path("folder");
             },
         .kind = Kind::folder,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.itemCount, 3); }},
        {.name = "anything else gets its details",
         .make = [&] { return tree.write("blob.bin", std::string("\x00\x01\x02\x03 binary", 10)); },
         .kind = Kind::other,
         .check =
             [](const PreviewContent& c) {
                 EXPECT_EQ(c.sizeBytes, 10u);
                 EXPECT_FALSE(c.mimeDescription.isEmpty());
                 EXPECT_GT(c.modifiedSeconds, 0);
             }},
        {.name = "a file deleted since it was listed",
         .make = [&] { return tree.path("gone.txt"); },
         .kind = Kind::missing,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.name, QStringLiteral("gone.txt")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        const PreviewContent content = PreviewLoad::load(path, box);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.path, path);
        c.check(content);
    }
}

}  // namespace
}  // namespace nuvra::app
