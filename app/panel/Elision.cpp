#include "panel/Elision.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <optional>
#include <utility>

namespace nuvra::app::Elision {

namespace {

// After a longer "extension", or one with a space in it, the last "." more likely ends a sentence
// ("Mr. Smith's letter"); the end of the name is then kept by the middle cut alone.
constexpr int maxExtensionLength = 12;

QStringView ellipsisText() { return QStringView(&ellipsis, 1); }

// Positions between graphemes, 0 and the text's length included: a cut never splits a surrogate pair
// or separates a letter from its accents.
QVector<int> graphemeBoundaries(const QString& text) {
    QVector<int> out{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) out.push_back(at);
    if (out.back() != text.size()) out.push_back(static_cast<int>(text.size()));
    return out;
}

// Where the extension starts (its "."), or the text's length when it has none worth keeping.
int extensionStart(const QString& text) {
    const int n = static_cast<int>(text.size());
    const int dot = static_cast<int>(text.lastIndexOf(QChar('.')));
    if (dot <= 0 || dot == n - 1 || n - dot - 1 > maxExtensionLength) return n;
    if (text.indexOf(QChar(' '), dot) >= 0) return n;
    return dot;
}

using Span = std::pair<int, int>;  // [first, second)
using Spans = QVector<Span>;

// Widths of stretches of one name and the cut positions that fit a width. Widths grow with the
// stretch, so the cuts are found by bisection over the grapheme boundaries.
class NameCutter {
public:
    NameCutter(const QString& text, const QVector<TextRun>& runs, const Measure& measure)
        : text_(text), runs_(runs), measure_(measure), bounds_(graphemeBoundaries(text)) {}

    int size() const { return static_cast<int>(text_.size()); }

    double width(int from, int to) const {
        const QStringView view(text_);
        double total = 0;
        int at = from;
        for (const TextRun& run : runs_) {
            const int start = std::clamp(run.start, at, to);
            const int end = std::clamp(run.start + run.length, start, to);
            if (start > at) total += measure_(view.mid(at, start - at), false);
            if (end > start) total += measure_(view.mid(start, end - start), true);
            at = std::max(at, end);
        }
        if (at < to) total += measure_(view.mid(at, to - at), false);
        return total;
    }

    // The boundary at or before `position`, and at or after it.
    int floorBoundary(int position) const { return *(std::upper_bound(bounds_.begin(), bounds_.end(), position) - 1); }
    int ceilBoundary(int position) const { return *std::lower_bound(bounds_.begin(), bounds_.end(), position); }

    // The last boundary b in [from, limit] with width(from, b) <= budget (`from` when none is).
    int prefixEnd(int from, double budget, int limit) const {
        auto lo = std::lower_bound(bounds_.begin(), bounds_.end(), from);
        auto hi = std::upper_bound(bounds_.begin(), bounds_.end(), limit);
        int best = from;
        while (lo < hi) {
            auto mid = lo + (hi - lo) / 2;
            if (width(from, *mid) <= budget) {
                best = *mid;
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return best;
    }

    // The first boundary b at or after `limit` with width(b, end) <= budget (the end when none is).
    int suffixStart(double budget, int limit) const {
        const int n = size();
        auto lo = std::lower_bound(bounds_.begin(), bounds_.end(), limit);
        auto hi = bounds_.end();
        int best = n;
        while (lo < hi) {
            auto mid = lo + (hi - lo) / 2;
            if (width(*mid, n) <= budget) {
                best = *mid;
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return best;
    }

    // The kept stretches as pieces, an ellipsis wherever something between them, before them or after
    // them was left out.
    QVector<Piece> pieces(Spans kept) const {
        kept.removeIf([](const Span& s) { return s.second <= s.first; });
        Spans merged;
        for (const Span& s : kept) {
            if (!merged.isEmpty() && s.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        }
        QVector<Piece> out;
        int shownTo = 0;
        for (const auto& [from, to] : merged) {
            if (from > shownTo) out.push_back({.ellipsis = true});
            int at = from;
            for (const TextRun& run : runs_) {
                const int start = std::clamp(run.start, at, to);
                const int end = std::clamp(run.start + run.length, start, to);
                if (start > at) out.push_back({.start = at, .length = start - at});
                if (end > start) out.push_back({.start = start, .length = end - start, .highlighted = true});
                at = std::max(at, end);
            }
            if (at < to) out.push_back({.start = at, .length = to - at});
            shownTo = to;
        }
        if (shownTo < size()) out.push_back({.ellipsis = true});
        return out;
    }

private:
    const QString& text_;
    const QVector<TextRun>& runs_;
    const Measure& measure_;
    QVector<int> bounds_;
};

}  // namespace

QVector<Piece> name(const QString& text, const QVector<TextRun>& runs, double width, const Measure& measure) {
    const NameCutter cut(text, runs, measure);
    const int n = cut.size();
    if (n == 0 || cut.width(0, n) <= width) return cut.pieces({{0, n}});
    const double dots = measure(ellipsisText(), false);
    const double room = width - dots;

    int extension = extensionStart(text);
    if (extension < n && cut.width(extension, n) > room) extension = n;
    const double extensionWidth = cut.width(extension, n);

    // The plain middle cut: the end gets half the room, and never less than the extension.
    const int tail = cut.suffixStart(std::max(room / 2, extensionWidth), 0);
    const int head = cut.prefixEnd(0, room - cut.width(tail, n), tail);
    const Spans plain{{0, head}, {tail, n}};

    std::optional<Span> match;
    for (const TextRun& run : runs) {
        const int start = std::clamp(run.start, 0, n);
        const int end = std::clamp(run.start + run.length, start, n);
        if (end > start) {
            match = Span{cut.floorBoundary(start), cut.ceilBoundary(end)};
            break;
        }
    }
    if (!match || match->second <= head || match->first >= tail) return cut.pieces(plain);
    const auto [matchStart, matchEnd] = *match;

    // One cut after the match: the beginning through the match, then as much of the end as fits.
    const auto cutAfter = [&]() -> std::optional<Spans> {
        if (matchEnd > extension) return std::nullopt;
        const double front = cut.width(0, matchEnd);
        if (front + dots + extensionWidth > width) return std::nullopt;
        return Spans{{0, matchEnd}, {cut.suffixStart(room - front, matchEnd), n}};
    };
    // One cut before it: as much of the beginning as fits, then the match through the end.
    const auto cutBefore = [&]() -> std::optional<Spans> {
        const double back = cut.width(matchStart, n);
        if (back + dots > width) return std::nullopt;
        const int front = cut.prefixEnd(0, room - back, matchStart);
        return Spans{{0, front}, {cut.suffixStart(room - cut.width(0, front), front), n}};
    };
    // The side nearer the match is tried first: it leaves more of the name in one piece.
    const bool nearerStart = matchStart < n - matchEnd;
    std::optional<Spans> oneCut = nearerStart ? cutAfter() : cutBefore();
    if (!oneCut) oneCut = nearerStart ? cutBefore() : cutAfter();
    if (oneCut) return cut.pieces(*oneCut);

    if (matchEnd <= extension) {
        // Two cuts framing the match; what is left is shared by the beginning and the end.
        const double required = cut.width(matchStart, matchEnd) + extensionWidth + 2 * dots;
        if (required <= width) {
            const double spare = width - required;
            const int front = cut.prefixEnd(0, spare / 2, matchStart);
            const double back = extensionWidth + spare - cut.width(0, front);
            return cut.pieces({{0, front}, {matchStart, matchEnd}, {cut.suffixStart(back, matchEnd), n}});
        }
        // The match alone is wider than the row: its beginning, then the extension.
        const int shown = cut.prefixEnd(matchStart, width - 2 * dots - extensionWidth, matchEnd);
        if (shown > matchStart) return cut.pieces({{matchStart, shown}, {extension, n}});
    }
    return cut.pieces(plain);
}

QString folder(const QString& path, double width, const std::function<double(QStringView text)>& measure) {
    if (measure(path) <= width) return path;
    const QStringView view(path);
    const double dots = measure(ellipsisText());
    const QVector<int> bounds = graphemeBoundaries(path);
    const int n = static_cast<int>(path.size());
    // The first boundary at or after `limit` whose suffix fits `budget`.
    const auto suffixStart = [&](double budget, int limit) {
        auto lo = std::lower_bound(bounds.begin(), bounds.end(), limit);
        auto hi = bounds.end();
        int best = n;
        while (lo < hi) {
            auto mid = lo + (hi - lo) / 2;
            if (measure(view.mid(*mid)) <= budget) {
                best = *mid;
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return best;
    };

    // The first folder with its slash: "~/", "/home/".
    const int firstSlash = static_cast<int>(path.indexOf(QChar('/'), path.startsWith(QChar('/')) ? 1 : 0));
    const int headEnd = firstSlash < 0 ? 0 : firstSlash + 1;
    const double headWidth = measure(view.left(headEnd));
    if (headEnd == 0 || headWidth + dots > width) return ellipsis + path.mid(suffixStart(width - dots, 0));

    // The most last folders that fit, each whole, from the slash before them; then whole folders at
    // the front too if room is left.
    const double room = width - dots - headWidth;
    for (int slash = static_cast<int>(path.indexOf(QChar('/'), headEnd)); slash >= 0;
         slash = static_cast<int>(path.indexOf(QChar('/'), slash + 1))) {
        const double back = measure(view.mid(slash));
        if (back > room) continue;
        int front = headEnd;
        for (int next = static_cast<int>(path.indexOf(QChar('/'), front)); next >= 0 && next < slash;
             next = static_cast<int>(path.indexOf(QChar('/'), next + 1))) {
            if (measure(view.left(next + 1)) + dots + back > width) break;
            front = next + 1;
        }
        return path.left(front) + ellipsis + path.mid(slash);
    }
    return path.left(headEnd) + ellipsis + path.mid(suffixStart(room, headEnd));
}

}  // namespace nuvra::app::Elision
