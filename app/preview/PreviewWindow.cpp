/*
 * Shows one file at a time in a floating window, reading it on a worker queue and painting it on
 * the GUI thread. showFor() numbers each request and queues the load; the answer returns through
 * the event loop to apply(), which drops it unless its number is still the latest, stores it in
 * content_ and repaints. paintEvent() draws from content_ everything but a text's body, which the
 * child text_ widget shows. Closing is only reported through onClose: nothing here hides the
 * window itself.
 */
#include "preview/PreviewWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <chrono>

#include "base/Dispatch.h"
#include "chrome/Theme.h"
#include "present/L10n.h"
#include "present/Presentation.h"
#include "system/IconProvider.h"

namespace nuvra::app {

namespace {

QString shown(const std::string& text) { return QString::fromStdString(text); }

// Control characters in a name (a newline is allowed on disk) would break the line they are drawn on.
QString printable(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar(0xFFFD);
    return text;
}

// Tries the type's own icon, then its generic one, then "unknown". For a type name the database
// does not know, text-x-generic is the middle step.
QIcon typeIcon(const PreviewContent& content) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(content.mimeName);
    const QString generic = type.isValid() ? type.genericIconName() : QStringLiteral("text-x-generic");
    return QIcon::fromTheme(content.iconName, QIcon::fromTheme(generic, QIcon::fromTheme(QStringLiteral("unknown"))));
}

QColor base() { return Theme::dark() ? QColor(35, 35, 38) : QColor(244, 244, 246); }

// Why the content is not on screen, or nothing when it is (or has nothing more to show).
QString problemText(const PreviewContent& content) {
    switch (content.problem) {
        case PreviewContent::Problem::noPermission:
            return shown(L10n::text("preview.noPermission"));
        case PreviewContent::Problem::unreadable:
            return shown(L10n::text("preview.unreadable"));
        case PreviewContent::Problem::undecodable:
            return shown(L10n::text("preview.undecodable"));
        case PreviewContent::Problem::none:
            break;
    }
    return {};
}

}  // namespace

PreviewWindow::PreviewWindow()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      queue_(std::make_unique<SerialQueue>("com.brindle.nuvra.preview", QueuePriority::userInitiated)),
      alive_(std::make_shared<bool>(true)),
      text_(new QPlainTextEdit(this)) {
    // The panel keeps the focus: showing this window must not take it away (that would hide the panel).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    text_->setReadOnly(true);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Qt shows children along with their parent unless they were hidden explicitly, so this keeps
    // an empty editor off the screen until apply() has a text for it.
    text_->hide();
    resize(preferredWidth, preferredHeight);
}

PreviewWindow::~PreviewWindow() {
    *alive_ = false;
    // Members are destroyed in reverse order of declaration, so without this reset generation_
    // would go before queue_ while a job could still read it. An answer already posted to the
    // event loop finds the flag false or the weak pointer expired, and is dropped.
    queue_.reset();  // finishes the load in progress; its answer finds the window gone
}

// In logical pixels: at the preferred 720 by 540 the body is 688 by 472, starting at (16, 52).
QRect PreviewWindow::body() const {
    return QRect(margin, headerHeight, width() - 2 * margin, height() - headerHeight - margin);
}

QRect PreviewWindow::textArea() const {
    const QRect area = body();
    return content_.textTruncated ? area.adjusted(0, 0, 0, -noteHeight) : area;
}

QString PreviewWindow::note() const {
    if (content_.kind == PreviewContent::Kind::text && content_.textTruncated) {
        const bool chinese = L10n::chinese();
        return shown(L10n::text("preview.truncated", {Presentation::sizeText(PreviewLoad::textLimitBytes, chinese),
                                                      Presentation::sizeText(content_.sizeBytes, chinese)}));
    }
    // A blank PreviewContent has kind missing too, so loaded() tells a file that is gone from one
    // still being read; without it the window would report a missing file while loading.
    if (content_.kind == PreviewContent::Kind::missing && loaded()) return shown(L10n::text("preview.missing"));
    return problemText(content_);
}

void PreviewWindow::showFor(const std::string& path) {
    if (path == requested_ && isVisible()) return;
    requested_ = path;
    // Makes loaded() false at once and outdates earlier requests. If requests 1, 2 and 3 come
    // while 1 is being read, 1 finishes but apply() drops it, 2 is skipped before any reading, and
    // 3 is loaded and shown.
    const uint64_t generation = ++generation_;
    // The loader scales pictures to device pixels: a body of 688 by 472 at a ratio of 2 gives 1376
    // by 944. It is worked out here because widget geometry belongs to the GUI thread.
    const QSize box = body().size() * devicePixelRatioF();
    std::weak_ptr<bool> alive = alive_;
    queue_->async([this, alive, path, box, generation] {
        // A newer request already waits behind this one: reading this file would only delay it.
        if (const std::shared_ptr<bool> live = alive.lock(); !live || generation != generation_) return;
        PreviewContent content = PreviewLoad::load(path, box);
        // The receiver is the application, not the window, so this call can still arrive after the
        // window is gone; the alive check must therefore come before any use of the window.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, generation, content = std::move(content)]() mutable {
                const std::shared_ptr<bool> live = alive.lock();
                if (live && *live) apply(std::move(content), generation);
            },
            Qt::QueuedConnection);
    });
    if (!isVisible()) {
        // A hidden window would otherwise reopen with the file it showed last. A visible one keeps
        // its old content until apply() replaces it.
        content_ = PreviewContent{};
        content_.path = path;
        text_->hide();
        show();
    }
    // For a path without a slash, npos + 1 wraps to 0 and the whole path becomes the title.
    setWindowTitle(printable(QString::fromStdString(path.substr(path.find_last_of('/') + 1))));
}

void PreviewWindow::apply(PreviewContent content, uint64_t generation) {
    if (generation != generation_) return;
    loadedGeneration_ = generation;
    content_ = std::move(content);
    if (content_.kind == PreviewContent::Kind::text) {
        QPalette colours = text_->palette();
        colours.setColor(QPalette::Base, base());
        colours.setColor(QPalette::Text, Theme::label());
        text_->setPalette(colours);
        text_->setPlainText(content_.text);
        // textArea() depends on content_.textTruncated, so this must follow the assignment of
        // content_; resizeEvent() only covers changes of the window's size.
        text_->setGeometry(textArea());
        text_->show();
    } else {
        text_->hide();
        text_->clear();
    }
    update();
}

void PreviewWindow::resizeEvent(QResizeEvent*) { text_->setGeometry(textArea()); }

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), base());

    const QString name = printable(content_.name);
    const QFont title = Theme::font(13.5, Theme::Weight::semibold);
    const QFont detail = Theme::font(11.5);
    const Date now(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
    const QString date = content_.kind == PreviewContent::Kind::missing
                             ? QString()
                             : shown(Presentation::dateText(Date(std::chrono::seconds(content_.modifiedSeconds)), now,
                                                            CalendarContext{}, L10n::chinese()));
    // A picture or a text fills the body, so its details go under the title; the other kinds show them
    // under their icon.
    QString subtitle;
    if (content_.kind == PreviewContent::Kind::image || content_.kind == PreviewContent::Kind::text)
        subtitle = shown(Presentation::sizeText(content_.sizeBytes, L10n::chinese())) + QStringLiteral(" · ") +
                   content_.mimeDescription + QStringLiteral(" · ") + date;
    painter.setPen(Theme::label());
    painter.setFont(title);
    // Without a subtitle the title is centred in the 48 pixels above the separator; with one it
    // takes rows 8 to 27 and the subtitle rows 28 to 43.
    const QRect titleBox = subtitle.isEmpty() ? QRect(margin, 0, width() - 2 * margin, headerHeight - 4)
                                              : QRect(margin, 8, width() - 2 * margin, 20);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(name, Qt::ElideMiddle, titleBox.width()));
    painter.setPen(Theme::secondaryLabel());
    painter.setFont(detail);
    painter.drawText(QRect(margin, 28, width() - 2 * margin, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(detail).elidedText(subtitle, Qt::ElideRight, width() - 2 * margin));
    painter.setPen(Theme::separator());
    painter.drawLine(QPointF(0, headerHeight - 4.5), QPointF(width(), headerHeight - 4.5));
    // Its edge, so that it stands apart from the panel it lies over (no compositor draws a shadow).
    painter.setPen(QPen(Theme::labelAlpha(0.25), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));

    const QRect area = body();
    switch (content_.kind) {
        case PreviewContent::Kind::image: {
            // The image is in device pixels: 1376 wide at a ratio of 2 is drawn 688 wide, so none
            // of its detail is lost. Smaller pictures are not enlarged; the scaling below applies
            // when the window has shrunk since the load.
            QSizeF size = QSizeF(content_.image.size()) / devicePixelRatioF();
            if (size.width() > area.width() || size.height() > area.height())
                size.scale(area.size(), Qt::KeepAspectRatio);
            const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
                                size.width(), size.height());
            painter.drawImage(target, content_.image);
            break;
        }
        case PreviewContent::Kind::text: {
            // The strip takes the rows textArea() gives up: at the preferred size the text ends at
            // row 497 and the strip covers 498 to 523.
            if (!content_.textTruncated) break;
            // Under the text, so that a cut in mid-line is not read as the file's end.
            const QRect strip(area.left(), area.bottom() + 1 - noteHeight, area.width(), noteHeight);
            painter.setPen(Theme::secondaryLabel());
            painter.setFont(detail);
            painter.drawText(strip, Qt::AlignHCenter | Qt::AlignVCenter,
                             QFontMetrics(detail).elidedText(note(), Qt::ElideRight, strip.width()));
            break;
        }
        case PreviewContent::Kind::missing:
            painter.setPen(Theme::secondaryLabel());
            painter.setFont(title);
            painter.drawText(area, Qt::AlignCenter, note());
            break;
        case PreviewContent::Kind::folder:
        case PreviewContent::Kind::other: {
            // A large icon with the details under it, the way a file manager's properties show a file.
            const int icon = 128;
            // Raised by 40 to leave room for the lines below: at the preferred size the icon
            // covers rows 183 to 310, the name starts at 326 and the details at 351.
            const QRect iconBox(area.center().x() - icon / 2, area.center().y() - icon / 2 - 40, icon, icon);
            paintIcon(painter, typeIcon(content_), iconBox);
            painter.setPen(Theme::label());
            painter.setFont(title);
            const QRect nameBox(area.left(), iconBox.bottom() + 16, area.width(), 20);
            painter.drawText(nameBox, Qt::AlignHCenter | Qt::AlignVCenter,
                             QFontMetrics(title).elidedText(name, Qt::ElideMiddle, area.width()));
            painter.setFont(detail);
            painter.setPen(Theme::secondaryLabel());
            // An empty folder still shows its count of 0. A count of -1 means the folder could not
            // be listed: its type stands in for the count, and note() gives the reason below.
            QStringList lines;
            if (content_.kind == PreviewContent::Kind::folder)
                lines << (content_.itemCount >= 0
                              ? shown(L10n::counted("settings.items", content_.itemCount))
                              : content_.mimeDescription);
            else
                lines << shown(Presentation::sizeText(content_.sizeBytes, L10n::chinese())) << content_.mimeDescription;
            lines << date;
            int top = nameBox.bottom() + 6;
            for (const QString& line : lines) {
                painter.drawText(QRect(area.left(), top, area.width(), 18), Qt::AlignHCenter | Qt::AlignVCenter, line);
                top += 18;
            }
            if (const QString why = note(); !why.isEmpty()) {
                painter.setPen(Theme::label());
                painter.drawText(QRect(area.left(), top + 10, area.width(), 18), Qt::AlignHCenter | Qt::AlignVCenter,
                                 QFontMetrics(detail).elidedText(why, Qt::ElideRight, area.width()));
            }
            break;
        }
    }
}

// The closing keys are taken before onKey can see them. When onKey returns true the key is used
// up; otherwise it gets Qt's default handling.
void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers().testFlag(Qt::ControlModifier);
    if (event->key() == Qt::Key_Escape || (command && event->key() == Qt::Key_Y)) {
        if (onClose) onClose();
        return;
    }
    if (onKey && onKey(event)) return;
    QWidget::keyPressEvent(event);
}

// Ignoring the event stops Qt from hiding the window, so the window manager's close takes the same
// route as the closing keys and onClose decides what happens.
void PreviewWindow::closeEvent(QCloseEvent* event) {
    // Closed by the window manager: the controller must learn it no longer shows.
    event->ignore();
    if (onClose) onClose();
}

}  // namespace nuvra::app
