/*
 * Writes real files into a temporary tree, loads them through PreviewLoad::load and compares the
 * result with what was written. The first test walks a table whose cases each make a file, load it
 * without root's rights and check the kind, the path and details of their own. The second lowers
 * Qt's allocation limit, so that an ordinary read fails, and compares colours in the reduced
 * picture with the source.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <functional>
#include <string>

#include "TempTree.h"
#include "preview/PreviewContent.h"

namespace nuvra::app {
namespace {

using Kind = PreviewContent::Kind;
using Problem = PreviewContent::Problem;

// Returns the path so that a case can create a file and close it in one expression. The check is
// an EXPECT because ASSERT returns without a value, which a function returning a string cannot do.
std::string unreadable(const std::string& path, mode_t mode) {
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Root reads whatever the modes say: a root test process reads as nobody while it loads, so that the
// modes apply (the folders it reads through are made open to everyone).
struct AsNobody {
    // Kept from before the switch: asking again in the destructor would give 65534, and root would
    // never be restored.
    const bool root = ::geteuid() == 0;
    AsNobody() {
        if (root) {
            // Only the effective user changes. The saved user ID stays 0, which is what lets the
            // destructor switch back.
            EXPECT_EQ(::seteuid(65534), 0);
        }
    }
    ~AsNobody() {
        if (root) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    PreviewContent load(const std::string& path, QSize box) { return PreviewLoad::load(path, box); }
};

void writeImage(const std::string& path, QSize size, const char* format,
                QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QImageWriter writer(QString::fromStdString(path), format);
    // Has to be set before write(). For a JPEG the pixels keep their stored size and the rotation
    // goes into the file's metadata, so the reader has to apply it.
    writer.setTransformation(transformation);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
}

// Each kind of file the preview reads, from real files on disk.
TEST(PreviewContentTest, EachKindOfFileIsReadForItsPreview) {
    nuvra::test::TempTree tree;
    const QSize box(400, 300);
    // The make functions run when the loop reaches their case, not while the table is built. They
    // hold references to the tree, so it has to be declared before the table and outlive it.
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
                 // 4000 x 1000 is limited by the width: a factor of 0.1 gives 400 x 100. The
                 // tolerance on the ratio leaves room for rounding, as 400 / 101 is about 3.96.
                 EXPECT_LE(c.image.width(), box.width());
                 EXPECT_LE(c.image.height(), box.height());
                 EXPECT_NEAR(c.image.width() / double(c.image.height()), 4.0, 0.1);
             }},
        {.name = "a rotated photo stands upright",
         .make =
             [&] {
                 std::string p = tree.path("turned.jpg");
                 // Stored as 60 x 20, so a quarter turn must make it 20 x 60.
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
                 // The text is plain ASCII, one byte to a character, so the length in characters
                 // can be compared with a limit in bytes. The file has 307200 bytes, more than the
                 // limit.
                 EXPECT_EQ(c.text.size(), PreviewLoad::textLimitBytes);
                 EXPECT_TRUE(c.textTruncated);
             }},
        {.name = "a folder counts its items",
         .make =
             [&] {
                 tree.write("folder/a");
                 tree.write("folder/b");
                 // The direct entries a, b and sub make 3; counting c as well would give 4.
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
                 // The length is passed explicitly because the data starts with a zero byte, which
                 // would otherwise end the string at once.
                 EXPECT_EQ(c.sizeBytes, 10u);
                 EXPECT_FALSE(c.mimeDescription.isEmpty());
                 EXPECT_GT(c.modifiedSeconds, 0);
             }},
        {.name = "a file deleted since it was listed",
         .make = [&] { return tree.path("gone.txt"); },
         .kind = Kind::missing,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.name, QStringLiteral("gone.txt")); }},
        {.name = "a picture whose data is damaged says so",
         .make = [&] { return tree.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture"); },
         .kind = Kind::other,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.problem, Problem::undecodable); }},
        {.name = "a file this user may not read keeps its type and says why",
         .make = [&] { return unreadable(tree.write("secret.txt", "text"), 0); },
         .kind = Kind::other,
         .check =
             [](const PreviewContent& c) {
                 // Mode 0 on the file blocks its contents but not its name or size, which need
                 // only access to the folder. So the type and the 4 bytes of "text" are still
                 // reported.
                 EXPECT_EQ(c.problem, Problem::noPermission);
                 EXPECT_EQ(c.mimeName, QStringLiteral("text/plain"));
                 EXPECT_EQ(c.sizeBytes, 4u);
             }},
        {.name = "a folder this user may not open",
         .make = [&] { return unreadable(tree.mkdir("closed"), 0); },
         .kind = Kind::folder,
         .check =
             [](const PreviewContent& c) {
                 EXPECT_EQ(c.problem, Problem::noPermission);
                 // -1 stands for a count that could not be taken, as distinct from 0 for an empty
                 // folder.
                 EXPECT_EQ(c.itemCount, -1);
             }},
        {.name = "a file behind a folder this user may not enter",
         .make =
             [&] {
                 // The file is written before its folder is closed, since afterwards an ordinary
                 // user could not create it. Without the right to enter the folder even the file's
                 // existence cannot be checked, so the result is a permission problem and not a
                 // missing file.
                 const std::string inside = tree.write("shut/notes.txt", "text");
                 unreadable(tree.path("shut"), 0);
                 return inside;
             },
         .kind = Kind::other,
         .check = [](const PreviewContent& c) { EXPECT_EQ(c.problem, Problem::noPermission); }},
    };
    ::chmod(tree.root().c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs with the process's own rights, before they are dropped, so that it can write into
        // the tree.
        const std::string path = c.make();
        // The temporary lives until the end of this statement, so root's rights are back before
        // the checks and before the next case makes its file.
        const PreviewContent content = AsNobody().load(path, box);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.path, path);
        c.check(content);
    }
    // With mode 0 an ordinary user could not list or empty these folders, which would get in the
    // way of removing the tree.
    for (const char* folder : {"closed", "shut"}) ::chmod(tree.path(folder).c_str(), 0755);
}

// Qt refuses to decode a picture whose whole image exceeds its allocation limit (128 MB: an 8000 x 8000
// PNG with 16-bit channels needs 512 MB). The limit is lowered here so that small files meet it.
TEST(PreviewContentTest, PicturesBeyondQtsAllocationLimitAreReadAtThePreviewsSize) {
    nuvra::test::TempTree tree;
    const QSize box(400, 300);
    const QSize picture(1600, 1000);
    // A transparent top quarter where the format has alpha, then a left and a right colour.
    const QColor top(0, 0, 0, 0), left(200, 40, 30), right(30, 60, 210);
    struct Case {
        const char* name;
        QImage::Format format;
    };
    const Case cases[] = {
        {.name = "16-bit RGBA", .format = QImage::Format_RGBA64},
        {.name = "16-bit grey", .format = QImage::Format_Grayscale16},
        {.name = "8-bit RGB", .format = QImage::Format_RGB32},
        {.name = "palette with a transparent entry", .format = QImage::Format_Indexed8},
    };
    // The limit is static and holds for every reader in the process, so the old value is kept and
    // put back at the end.
    const int limitMb = QImageReader::allocationLimit();
    // One megabyte is below even the smallest case: the palette picture takes one byte a pixel,
    // 1600 x 1000 or 1.6 million bytes.
    QImageReader::setAllocationLimit(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage source(picture, QImage::Format_ARGB32);
        {
            // The inner block ends the painter before the image it paints on is converted and
            // replaced.
            QPainter painter(&source);
            // Source mode writes the alpha as given. With the default blending, a transparent fill
            // would leave the image's uninitialised pixels in place.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            const int w = picture.width(), h = picture.height();
            painter.fillRect(0, 0, w, h / 4, top);
            painter.fillRect(0, h / 4, w / 2, h - h / 4, left);
            painter.fillRect(w / 2, h / 4, w - w / 2, h - h / 4, right);
        }
        // The palette is given outright, so that the three colours, the transparent one included,
        // are stored exactly.
        source = c.format == QImage::Format_Indexed8
                     ? source.convertToFormat(c.format, {top.rgba(), left.rgba(), right.rgba()})
                     : source.convertToFormat(c.format);
        const std::string path = tree.path(std::string(c.name) + ".png");
        ASSERT_TRUE(source.save(QString::fromStdString(path), "png"));
        // Confirms the premise: if Qt could read the file whole, the case would not exercise the
        // reduced reading.
        ASSERT_TRUE(QImageReader(QString::fromStdString(path)).read().isNull()) << "Qt decoded it whole";

        const PreviewContent content = PreviewLoad::load(path, box);
        ASSERT_EQ(content.kind, Kind::image);
        EXPECT_EQ(content.problem, Problem::none);
        // The width decides: 400 / 1600 is 0.25 and 300 / 1000 is 0.3, so the smaller factor gives
        // 400 x 250.
        EXPECT_EQ(content.image.size(), QSize(400, 250));
        // The middle of each region has the colour the file holds there.
        for (const QPoint at : {QPoint(800, 100), QPoint(400, 700), QPoint(1200, 700)}) {
            // Taken from the converted image, so a format without alpha or colour is compared with
            // what it can really hold.
            const QColor want = source.pixelColor(at);
            // The factor is 1/4, so (800, 100) in the source is looked up at (200, 25) in the
            // preview.
            const QColor got = content.image.pixelColor(at / 4);
            EXPECT_EQ(got.alpha(), want.alpha()) << at.x() << "," << at.y();
            // The colour of a fully transparent pixel is never seen, so only its alpha has to
            // match.
            if (want.alpha() == 0) continue;
            EXPECT_NEAR(got.red(), want.red(), 2) << at.x() << "," << at.y();
            EXPECT_NEAR(got.green(), want.green(), 2) << at.x() << "," << at.y();
            EXPECT_NEAR(got.blue(), want.blue(), 2) << at.x() << "," << at.y();
        }
    }
    QImageReader::setAllocationLimit(limitMb);
}

}  // namespace
}  // namespace nuvra::app
