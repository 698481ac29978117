#pragma once

#include <QString>
#include <QStringView>
#include <QVector>
#include <functional>

namespace nuvra::app {

// A run of characters of a text, in UTF-16 positions.
struct TextRun {
    int start = 0;
    int length = 0;
};

// How a result row shortens a name or a folder that is wider than its column. Pure functions over a
// width measure, so tests can run them with any font, or with none.
namespace Elision {

// The width of `text` as drawn; `highlighted` text is drawn in the bold face.
using Measure = std::function<double(QStringView text, bool highlighted)>;

// One piece of a shortened name: a part of the name, or the ellipsis (then `length` is 0).
struct Piece {
    int start = 0;
    int length = 0;
    bool highlighted = false;
    bool ellipsis = false;
};

// The name as it fits into `width`, as pieces to draw left to right: the whole name when it fits.
// Otherwise the name is cut in the middle, so that both its beginning and its end stay, and the end
// always keeps the extension (".pdf"): names that differ only near their end ("… (2).pdf",
// "… (3).pdf") stay apart. The first highlighted run stays whole too: when the cut would take it, the
// cut moves to its other side, or a second ellipsis frames it ("Quar…final…n (2).pdf"). A run too long
// for the row keeps its start. Cuts fall between graphemes only. `runs` are sorted and disjoint.
QVector<Piece> name(const QString& text, const QVector<TextRun>& runs, double width, const Measure& measure);

// A folder path as it fits into `width`: the whole path when it fits; otherwise its first folder, an
// ellipsis and as many of its last folders as fit ("~/…/Clients/2024/Reports"), since the last folders
// tell where a file is. A last folder too long on its own is cut inside.
QString folder(const QString& path, double width, const std::function<double(QStringView text)>& measure);

// The character that marks a cut.
inline constexpr QChar ellipsis = QChar(0x2026);

}  // namespace Elision
}  // namespace nuvra::app
