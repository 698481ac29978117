#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace nuvra::app {

// One group of the settings form: a small title, the rows on a rounded plate with hairlines between
// them, and an optional footnote under the plate.
class SettingsSection : public QWidget {
public:
    explicit SettingsSection(const QString& title, const QString& footer = {}, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    // Removes and deletes the rows from `index` on.
    void removeRowsFrom(int index);
    int rowCount() const;

    static constexpr int plateRadius = 10;

private:
    QWidget* plate_;
    QVBoxLayout* rows_;
};

// A row's parts: a title with an optional hint under it on the left, the control on the right, and a
// note under the whole row (errors), hidden while empty.
struct SettingsRow {
    QWidget* widget = nullptr;
    QLabel* title = nullptr;
    QLabel* hint = nullptr;
    QLabel* note = nullptr;

    static SettingsRow make(const QString& title, const QString& hint, QWidget* trailing);
    void setNote(const QString& text) const;
};

// A text label in the form's fonts and colours.
QLabel* settingsLabel(const QString& text, double pixels, bool secondary, QWidget* parent = nullptr);

// Labels keep the colours they were given; after the appearance switched they take the new ones.
void retoneSettingsLabels(QWidget* root);

}  // namespace nuvra::app
