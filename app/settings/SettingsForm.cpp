/*
 * Builds the scrolling settings page and keeps it equal to the model. Data runs in a circle: a
 * control's handler calls the model, the model reports through onChange, and sync() reads the
 * state back into the controls. The fixed rows are built once by the constructor, and sync()
 * relies on their pointers, so it may run only after all sections exist. The rows of drives and
 * excluded folders are rebuilt when their lists change.
 */
#include "settings/SettingsForm.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <chrono>

#include "chrome/OverlayScroller.h"
#include "chrome/Theme.h"
#include "present/L10n.h"
#include "present/Presentation.h"
#include "settings/DrivesSection.h"
#include "settings/FormButton.h"
#include "settings/RecorderButton.h"
#include "settings/RemoveButton.h"
#include "settings/SettingsModel.h"
#include "settings/Shortcut.h"
#include "settings/SwitchControl.h"

namespace nuvra::app {

namespace {

constexpr int formSide = 20, formTop = 20, formBottom = 24, sectionGap = 22;

// key names the setting in the model; name completes the keys of the row's texts.
struct ScopeSwitch {
    std::string_view key;
    const char* name;
};
// Paired with scopes_ by index: scopes_[i] is the switch for entry i. The size of scopes_ bounds
// the loops over both, so it must not exceed this table's.
constexpr ScopeSwitch scopeSwitches[] = {{"indexDependencyDirs", "dependency"},
                                         {"indexPackageContents", "packages"},
                                         {"indexUserLibrary", "library"},
                                         {"indexSystemDirs", "system"}};

QString text(std::string_view key, std::initializer_list<std::string_view> arguments = {}) {
    return QString::fromStdString(L10n::text(key, arguments));
}

// Green when granted, orange otherwise.
class StatusDot : public QWidget {
public:
    StatusDot() { setFixedSize(8, 8); }
    void setGranted(bool granted) {
        granted_ = granted;
        // Schedules a paint; the colour is chosen there from granted_.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(granted_ ? QColor(52, 199, 89) : QColor(255, 149, 0));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    bool granted_ = false;
};

// A path on one line; when it does not fit, the middle gives way, so the start (which drive, which
// home) and the last folder (which one of similar entries) both stay readable.
class PathLabel : public QLabel {
public:
    explicit PathLabel(const QString& path) : QLabel(path) {
        setFont(Theme::font(13));
        setMinimumWidth(40);
        // Ignored keeps the full path's width out of the layout. A long path would otherwise ask
        // for more width than the form has, and there is no horizontal scroll bar to reach the
        // rest.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    // Painted by hand so that text() keeps the whole string and the shortening follows the current
    // width at each paint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Theme::label());
        painter.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

}  // namespace

SettingsForm::SettingsForm(SettingsModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so rows stretch and shrink with the window.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(formSide, formTop, formSide, formBottom);
    column->setSpacing(sectionGap);
    column->addWidget(general());
    column->addWidget(index());
    column->addWidget(scope());
    drives_ = new DrivesSection(model_);
    column->addWidget(drives_);
    column->addWidget(excluded());
    column->addStretch(1);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    styleScrollBar();
    // Set only now, because sync() uses the controls of every section without null tests. The
    // model has a single onChange, so this replaces any handler set before.
    model_.onChange = [this] { sync(); };
    // The rows were built without their current values; this first pass fills them in.
    sync();
}

// A slim bar without arrows, in the label colour, like the rest of the form; Fusion's own bar is a
// grey box with buttons at both ends. Restyled when the appearance switches.
void SettingsForm::styleScrollBar() { styleSlimScrollBar(verticalScrollBar()); }

void SettingsForm::changeEvent(QEvent* event) {
    // Colours given to the labels and the scroll bar are fixed when they are styled, so a new
    // palette means applying them again.
    if (event->type() == QEvent::PaletteChange) {
        styleScrollBar();
        // There is no content until the constructor calls setWidget(), and a change event may come
        // earlier.
        if (widget()) retoneSettingsLabels(widget());
    }
    QScrollArea::changeEvent(event);
}

// The model may outlive the form; it must not call into it afterwards.
SettingsForm::~SettingsForm() { model_.onChange = nullptr; }

SettingsSection* SettingsForm::general() {
    auto* section = new SettingsSection(text("settings.general"));
    login_ = new SwitchControl;
    login_->onToggle = [this](bool on) { model_.setLogin(on); };
    // Made without a hint; sync() puts an error from the model into the row's note.
    loginRow_ = SettingsRow::make(text("settings.login"), {}, login_);
    section->addRow(loginRow_.widget);

    recorder_ = new RecorderButton;
    // This only asks the model. The button changes its look when sync() passes recording() back to
    // it.
    recorder_->onBegin = [this] { model_.beginRecording(); };
    recorder_->onCancel = [this] { model_.cancelRecording(); };
    shortcutRow_ = SettingsRow::make(text("settings.shortcut"), {}, recorder_);
    section->addRow(shortcutRow_.widget);

    pinyin_ = new SwitchControl;
    pinyin_->onToggle = [this](bool on) { model_.setPinyin(on); };
    section->addRow(SettingsRow::make(text("settings.pinyin"), text("settings.pinyinHint"), pinyin_).widget);
    return section;
}

SettingsSection* SettingsForm::index() {
    auto* section = new SettingsSection(text("settings.index"));
    count_ = settingsLabel(QString(), 13, true);
    // The hint starts as a space and not empty; sync() later writes the scan date into it, using
    // indexRow_.hint without a null test.
    indexRow_ = SettingsRow::make(text("settings.indexed"), QStringLiteral(" "), count_);
    section->addRow(indexRow_.widget);

    auto* state = new QWidget;
    auto* stateLine = new QHBoxLayout(state);
    stateLine->setContentsMargins(0, 0, 0, 0);
    stateLine->setSpacing(6);
    auto* dot = new StatusDot;
    // StatusDot is local to this source, so the member has a more general type and sync() casts it
    // back; nothing but a StatusDot may be stored here.
    dot_ = dot;
    stateLine->addWidget(dot, 0, Qt::AlignVCenter);
    status_ = settingsLabel(QString(), 12.5, true);
    stateLine->addWidget(status_);
    // Linux has no settings pane for the grant: the button copies the command that gives it.
    copy_ = new FormButton(text("welcome.permission.open"));
    QObject::connect(copy_, &FormButton::clicked, [this] { model_.copyGrantCommand(); });
    stateLine->addSpacing(6);
    stateLine->addWidget(copy_);
    SettingsRow permission = SettingsRow::make(text("settings.permission"), {}, state);
    // The command is read once, here. sync() only shows or hides the label.
    command_ = settingsLabel(QString::fromStdString(model_.grantCommand()), 11, true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with a size of its own, so the label's size is carried over
    // before the font is replaced.
    mono.setPointSizeF(command_->font().pointSizeF());
    command_->setFont(mono);
    command_->setWordWrap(true);
    // The command can also be selected and copied by hand, without the button.
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Appended to the row's own layout, so the command belongs to the permission row and is not a
    // row of its own.
    permission.widget->layout()->addWidget(command_);
    section->addRow(permission.widget);

    rebuild_ = new FormButton(text("settings.rebuild"));
    QObject::connect(rebuild_, &FormButton::clicked, [this] { model_.rebuild(); });
    auto* rebuildRow = new QWidget;
    auto* rebuildLine = new QHBoxLayout(rebuildRow);
    rebuildLine->setContentsMargins(12, 9, 12, 9);
    // Aligned left with a stretch after it, so the button keeps its own width and does not fill
    // the row.
    rebuildLine->addWidget(rebuild_, 0, Qt::AlignLeft);
    rebuildLine->addStretch(1);
    section->addRow(rebuildRow);
    return section;
}

SettingsSection* SettingsForm::scope() {
    auto* section = new SettingsSection(text("settings.scope"), text("settings.scopeHint"));
    for (size_t i = 0; i < scopes_.size(); ++i) {
        const ScopeSwitch& scope = scopeSwitches[i];
        auto* control = new SwitchControl;
        // The captured key is a view of a string literal in the table above, so it stays valid as
        // long as the handler.
        control->onToggle = [this, key = scope.key](bool on) { model_.setScope(key, on); };
        scopes_[i] = control;
        // For "packages" this gives "settings.scope.packages" for the title and
        // "settings.scope.packagesHint" for the hint; both texts must exist for each entry.
        const std::string name = std::string("settings.scope.") + scope.name;
        section->addRow(SettingsRow::make(text(name), text(name + "Hint"), control).widget);
    }
    return section;
}

// Creates only the section and the add button, which has no row yet. The first syncExcluded()
// places it.
SettingsSection* SettingsForm::excluded() {
    excluded_ = new SettingsSection(text("settings.excluded"), text("settings.excludedHint"));
    addFolder_ = new FormButton(text("settings.addFolder"));
    // window() is asked at the click, when the form sits in its final window, and not while it is
    // being built.
    QObject::connect(addFolder_, &FormButton::clicked, [this] { model_.chooseFolders(window()); });
    return excluded_;
}

void SettingsForm::syncExcluded() {
    // The flag lets the first call through: with nothing excluded, both lists are empty and equal,
    // and the row with the add button would never be made.
    if (excludedShown_ && shownExcluded_ == model_.excludedPaths()) return;
    excludedShown_ = true;
    shownExcluded_ = model_.excludedPaths();
    // The add button lives in the last row and survives the rebuild of the rows above it.
    addFolder_->setParent(nullptr);
    // The lists cleared below point into these rows, so they are emptied together with them.
    excluded_->removeRowsFrom(0);
    removes_.clear();
    excludedLabels_.clear();
    noExcluded_ = nullptr;
    if (shownExcluded_.empty()) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 10, 12, 10);
        noExcluded_ = settingsLabel(text("settings.noExcluded"), 13, true);
        line->addWidget(noExcluded_);
        excluded_->addRow(row);
    }
    for (const std::string& path : shownExcluded_) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 7, 10, 7);
        line->setSpacing(8);
        const QString shown = QString::fromStdString(Presentation::abbreviate(path, model_.home()));
        auto* label = new PathLabel(shown);
        // The label shows the path abbreviated against the home folder; the tooltip has it in
        // full.
        label->setToolTip(QString::fromStdString(path));
        // The stretch gives the path all the width that the remove button leaves.
        line->addWidget(label, 1);
        auto* remove = new RemoveButton;
        remove->setAccessibleName(text("settings.removeFolder", {shown.toStdString()}));
        // The path is captured by value, because removing a folder changes the model's list and
        // the next sync replaces shownExcluded_.
        QObject::connect(remove, &QAbstractButton::clicked, [this, path] { model_.removeFolder(path); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        excluded_->addRow(row);
        removes_.push_back(remove);
        excludedLabels_.push_back(label);
    }
    auto* addRow = new QWidget;
    auto* addLine = new QHBoxLayout(addRow);
    addLine->setContentsMargins(12, 9, 12, 9);
    // Adding it to the new row's layout gives the button a parent again after it was detached
    // above.
    addLine->addWidget(addFolder_, 0, Qt::AlignLeft);
    addLine->addStretch(1);
    excluded_->addRow(addRow);
}

// Copies the model's whole state and not just the part that changed, so it can be called after any
// change and any number of times.
void SettingsForm::sync() {
    login_->setOn(model_.launchAtLogin());
    // Passing an empty string takes away the note of an earlier error.
    loginRow_.setNote(model_.loginError() ? QString::fromStdString(*model_.loginError()) : QString());
    recorder_->setRecording(model_.recording());
    // The title is the prompt while recording and the stored shortcut otherwise. Setting it also
    // fits the button's width, so it must follow each change of either.
    recorder_->setTitle(model_.recording()
                            ? text("settings.record")
                            : QString::fromStdString(Shortcut::symbols(model_.keyCode(), model_.modifiers())));
    // Named by its row ("Global Shortcut"); what it shows is its description.
    recorder_->setAccessibleDescription(recorder_->text());
    // Unlike the login error, which is shown as it is, this one is a text key and goes through the
    // translation.
    shortcutRow_.setNote(model_.shortcutError() ? text(*model_.shortcutError()) : QString());
    pinyin_->setOn(model_.pinyinEnabled());
    for (size_t i = 0; i < scopes_.size(); ++i) scopes_[i]->setOn(model_.scope(scopeSwitches[i].key));

    count_->setText(QString::fromStdString(L10n::counted("settings.items", model_.indexedCount())));
    // Without a scan date the hint is hidden, so the row does not show an outdated or blank line.
    if (model_.scanDate()) {
        // The model counts in whole seconds, which are turned into a time point here and worded
        // relative to the present.
        const Date date{std::chrono::seconds(*model_.scanDate())};
        const std::string when =
            Presentation::dateText(date, std::chrono::system_clock::now(), CalendarContext{}, L10n::chinese());
        indexRow_.hint->setText(text("settings.scanDate", {when}));
        indexRow_.hint->show();
    } else {
        indexRow_.hint->hide();
    }
    static_cast<StatusDot*>(dot_)->setGranted(model_.granted());
    status_->setText(text(model_.granted() ? "settings.granted" : "settings.notGranted"));
    // The button and the command are offered only while the permission is lacking.
    copy_->setVisible(!model_.granted());
    command_->setVisible(!model_.granted());
    rebuild_->setText(text(model_.rebuilding() ? "settings.rebuilding" : "settings.rebuild"));
    // The button's fixed size comes from its title, so the layout must be told to ask for the size
    // again after the text changed.
    rebuild_->updateGeometry();
    // Disabled while a rebuild runs, so a second one cannot be started from here.
    rebuild_->setEnabled(!model_.rebuilding());
    syncExcluded();
    // The section compares its own list with the model's and rebuilds its rows only if needed.
    drives_->sync();
}

}  // namespace nuvra::app
