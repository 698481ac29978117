/*
 * Builds the grouped rows of the settings form from plain Qt widgets and layouts. A section stacks
 * a heading, a plate and an optional footnote; rows from SettingsRow::make() go into the plate's
 * layout, and the plate reads that same layout back to paint its separators. Labels in a muted or
 * error colour carry a tone number as a property, which lets retoneSettingsLabels() find them and
 * colour them again after the appearance changes.
 */
#include "settings/SettingsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariant>

#include "chrome/Theme.h"

namespace nuvra::app {

namespace {

constexpr int rowSide = 12, rowVertical = 9, separatorInset = 12;

QColor plateColour(const QWidget* view) {
    return Theme::dark(view) ? QColor(255, 255, 255, 14) : QColor(255, 255, 255);
}

QColor errorColour(const QWidget* view) { return Theme::dark(view) ? QColor(255, 105, 97) : QColor(215, 0, 21); }

// Paints the plate and a hairline under every row but the last.
class Plate : public QWidget {
public:
    Plate() { setAttribute(Qt::WA_StyledBackground, false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::separator(), Theme::hairline(this)));
        painter.setBrush(plateColour(this));
        // Moving the outline in by half the pen's width keeps the stroke inside the widget: a
        // hairline of 1 puts it at 0.5, so its outer edge meets the border instead of being cut.
        const double half = Theme::hairline(this) / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), SettingsSection::plateRadius,
                                SettingsSection::plateRadius);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QLayout* rows = layout();
        for (int i = 0; rows && i + 1 < rows->count(); ++i) {
            const QWidget* row = rows->itemAt(i)->widget();
            if (!row || row->isHidden()) continue;
            // bottom() is the row's last pixel, so the line fills the gap left by the layout's
            // spacing: a row 40 high at y 0 has bottom() 39 and its line at 40.
            painter.fillRect(
                QRectF(separatorInset, row->geometry().bottom() + 1, width() - separatorInset, Theme::hairline(this)),
                Theme::separator());
        }
    }
};

}  // namespace

namespace {

constexpr const char* toneProperty = "nuvraTone";

void applyTone(QLabel* label, int tone) {
    if (tone == 0) return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tone == 1 ? Theme::secondaryLabel() : errorColour(label));
    label->setPalette(palette);
}

// Stores the tone as well as applying it: 1 is the secondary colour, 2 the error colour. A label
// without the property keeps its palette in retoneSettingsLabels().
void setTone(QLabel* label, int tone) {
    label->setProperty(toneProperty, tone);
    applyTone(label, tone);
}

}  // namespace

QLabel* settingsLabel(const QString& text, double pixels, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(pixels));
    if (secondary) setTone(label, 1);
    return label;
}

void retoneSettingsLabels(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        const QVariant tone = label->property(toneProperty);
        if (tone.isValid()) applyTone(label, tone.toInt());
    }
}

SettingsSection::SettingsSection(const QString& title, const QString& footer, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* heading = settingsLabel(title, 13, false);
    heading->setFont(Theme::font(13, Theme::Weight::semibold));
    heading->setContentsMargins(rowSide, 0, 0, 0);
    column->addWidget(heading);
    plate_ = new Plate;
    // This is the plate's own layout, so what addRow() puts here is what Plate::paintEvent()
    // walks.
    rows_ = new QVBoxLayout(plate_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(1);  // room for the hairline
    column->addWidget(plate_);
    if (!footer.isEmpty()) {
        QLabel* foot = settingsLabel(footer, 11.5, true);
        foot->setWordWrap(true);
        foot->setContentsMargins(rowSide, 0, rowSide, 0);
        column->addWidget(foot);
    }
}

void SettingsSection::addRow(QWidget* row) { rows_->addWidget(row); }

int SettingsSection::rowCount() const { return rows_->count(); }

// Later items move down after each take, so the index stays the same: with 5 rows and index 2 it
// takes at 2 three times. takeAt() gives up the item, so widget and item are both deleted here. An
// index at or past the count removes nothing; it must not be negative.
void SettingsSection::removeRowsFrom(int index) {
    while (rows_->count() > index) {
        QLayoutItem* item = rows_->takeAt(index);
        delete item->widget();
        delete item;
    }
}

// The returned widget has no parent until the caller places it, for instance with addRow(). The
// label pointers belong to that widget's tree and dangle once the row is deleted.
SettingsRow SettingsRow::make(const QString& title, const QString& hint, QWidget* trailing) {
    SettingsRow row;
    row.widget = new QWidget;
    auto* column = new QVBoxLayout(row.widget);
    column->setContentsMargins(rowSide, rowVertical, rowSide, rowVertical);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    row.title = settingsLabel(title, 13, false);
    words->addWidget(row.title);
    row.hint = settingsLabel(hint, 11.5, true);
    row.hint->setWordWrap(true);
    row.hint->setVisible(!hint.isEmpty());
    words->addWidget(row.hint);
    line->addLayout(words, 1);
    if (trailing) {
        line->addWidget(trailing, 0, Qt::AlignVCenter | Qt::AlignRight);
        // A control is named by its row's title and described by its hint, as a screen reader reads it;
        // what only shows a value (a count) keeps its own text.
        row.title->setBuddy(trailing);
        if (trailing->focusPolicy() != Qt::NoFocus && trailing->accessibleName().isEmpty()) {
            trailing->setAccessibleName(title);
            if (!hint.isEmpty()) trailing->setAccessibleDescription(hint);
        }
    }
    // Attaching the nested layout makes row.widget the parent of the labels and the trailing
    // control.
    column->addLayout(line);
    row.note = settingsLabel(QString(), 11.5, false);
    row.note->setWordWrap(true);
    setTone(row.note, 2);
    row.note->hide();
    column->addWidget(row.note);
    return row;
}

void SettingsRow::setNote(const QString& text) const {
    note->setText(text);
    note->setVisible(!text.isEmpty());
}

}  // namespace nuvra::app
