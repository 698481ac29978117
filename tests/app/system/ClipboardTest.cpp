#include <gtest/gtest.h>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <string>

#include "system/Clipboard.h"

namespace nuvra::app {
namespace {

struct Case {
    std::string name;
    std::string text;  // what text/plain holds for /d/NAME, without the folder
};

// Names without control characters are copied as they are, quotes and all; the others in $'...'.
const Case kCases[] = {
    {.name = "report final.txt", .text = "report final.txt"},
    {.name = "naïve 项目.txt", .text = "naïve 项目.txt"},
    {.name = "it's \"x\" $HOME `id` \\ ;", .text = "it's \"x\" $HOME `id` \\ ;"},
    {.name = "a\ntouch pwned", .text = "$'/d/a\\ntouch pwned'"},
    {.name = "tab\tcr\r", .text = "$'/d/tab\\tcr\\r'"},
    {.name = "\x1b[31mred", .text = "$'/d/\\e[31mred'"},
    {.name = "bell\x07 del\x7f", .text = "$'/d/bell\\x07 del\\x7f'"},
    {.name = "\x01"
             "abc",
     .text = "$'/d/\\x01abc'"},
    {.name = "it's \\ \n", .text = "$'/d/it\\'s \\\\ \\n'"},
    // C1 controls (here CSI, U+009B) act in some terminals as their escape-sequence twins do.
    {.name = "c1 \xc2\x9b"
             "31m",
     .text = "$'/d/c1 \\xc2\\x9b31m'"},
    // Once quoted, bytes that are not UTF-8 are escaped too, so the text reads back as the exact name.
    {.name = "bad\xff\n项", .text = "$'/d/bad\\xff\\n项'"},
};

std::string expectedText(const Case& c) { return c.text.starts_with("$'") ? c.text : "/d/" + c.text; }

// What bash makes of the text as a word of a command line.
std::string bashReads(const std::string& word) {
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral("printf %s ") + QString::fromStdString(word)});
    bash.waitForFinished(30000);
    return bash.readAllStandardOutput().toStdString();
}

TEST(ClipboardTest, PlainTextQuotesControlCharactersAndTheUriListStaysExact) {
    const bool haveBash = !QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty();
    for (const Case& c : kCases) {
        const std::string path = "/d/" + c.name;
        SCOPED_TRACE(testing::PrintToString(c.name));
        Clipboard::copyPath(path);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(data);
        const std::string text = data->text().toStdString();
        EXPECT_EQ(text, expectedText(c));
        const QByteArray uris = data->data(QStringLiteral("text/uri-list"));
        ASSERT_TRUE(uris.startsWith("file://") && uris.endsWith("\r\n")) << uris.toStdString();
        EXPECT_EQ(QByteArray::fromPercentEncoding(uris.mid(7, uris.size() - 9)).toStdString(), path);
        if (haveBash && text.starts_with("$'")) {
            EXPECT_EQ(bashReads(text), path);
        }

        // A name alone is quoted by the same rule.
        Clipboard::copyName(c.name);
        const std::string name = QGuiApplication::clipboard()->text().toStdString();
        if (text.starts_with("$'")) {
            EXPECT_EQ(name, "$'" + text.substr(5));
            if (haveBash) {
                EXPECT_EQ(bashReads(name), c.name);
            }
        } else {
            EXPECT_EQ(name, c.name);
        }
    }
    if (!haveBash) GTEST_SKIP() << "bash is not installed: the quoted texts were not read back by a shell";
}

}  // namespace
}  // namespace nuvra::app
