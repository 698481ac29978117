/*
 * Turns clicks on the kind filters and the sort menu into changes of one public options value,
 * then reports them through callbacks. Both select and sortSelected work in the same order: change
 * the options, refresh the widgets from them, then call out, so a callback finds the bar already
 * up to date. The widgets hold no choice of their own; refresh derives the active filter and the
 * sort title from the options, so code that writes the options directly has to call refresh. The
 * capsule follows the active button's geometry and therefore depends on layoutBar having run.
 */
#include "panel/FilterBar.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QResizeEvent>

#include "chrome/ChromeButton.h"
#include "chrome/Motion.h"
#include "chrome/Theme.h"
#include "chrome/TintPlate.h"
#include "panel/PanelLayout.h"
#include "present/L10n.h"
#include "settings/SettingsPreferences.h"

namespace nuvra::app {

namespace {

QString localized(const std::string& key, std::initializer_list<std::string_view> arguments = {}) {
    return QString::fromStdString(L10n::text(key, arguments));
}

QString sortTitle(SortKey key) { return localized("sort." + std::string(SettingsPreferences::sortKeyName(key))); }

}  // namespace

// The capsule is created before the buttons, and Qt stacks later siblings on top, so it stays
// behind their titles.
FilterBar::FilterBar(QWidget* parent)
    : QWidget(parent),
      capsule_(new TintPlate(
          13, [] { return Theme::accentAlpha(Theme::dark() ? 0.26 : 0.15); }, this)) {
    for (int i = 0; i < filterCount; ++i) {
        auto* button = new ChromeButton(localized(std::string("filter.") + filterKeys[static_cast<size_t>(i)]),
                                        ChromeButton::Style::filter, 12.5, Theme::Weight::medium, this);
        button->onPress = [this, i] { select(i); };
        // One kind at a time: to a screen reader the filters are radio buttons, the chosen one checked.
        button->setCheckable(true);
        button->setAutoExclusive(true);
        buttons_.push_back(button);
        // Kept as title width plus 22 of padding; layoutBar takes the same 22 off again, so the
        // two numbers must change together. A title 40 wide is stored as 62 and laid out as 40.
        buttonWidths_.push_back(button->titleWidth() + 22);
    }
    sortButton_ =
        new ChromeButton(sortTitle(options.sort), ChromeButton::Style::plain, 12, Theme::Weight::medium, this);
    sortButton_->setTrailingSymbol(Symbol::sortArrows);
    sortButton_->onPress = [this] { showSortMenu(); };
    sortButton_->setToolTip(localized("sort.tooltip", {sortMenuKey}));
    refresh();
}

// The stored widths are measured again before layoutBar, which reads only them and not the
// buttons' texts.
void FilterBar::retranslate() {
    for (int i = 0; i < filterCount; ++i) {
        buttons_[i]->setText(localized(std::string("filter.") + filterKeys[static_cast<size_t>(i)]));
        buttonWidths_[i] = buttons_[i]->titleWidth() + 22;
    }
    sortButton_->setText(sortTitle(options.sort));
    sortButton_->setToolTip(localized("sort.tooltip", {sortMenuKey}));
    sortButton_->setAccessibleName(localized("sort.label", {sortTitle(options.sort).toStdString()}));
    layoutBar();
}

void FilterBar::setBarEnabled(bool enabled) {
    enabled_ = enabled;
    for (ChromeButton* button : buttons_) button->setEnabled(enabled);
    sortButton_->setEnabled(enabled);
}

int FilterBar::position() const { return options.kind ? *options.kind : 0; }

void FilterBar::select(int position) {
    // A shortcut or a script can call this as well as a click, so a hidden or disabled bar refuses
    // here. Choosing the active position again is not filtered out and still calls onChange.
    if (isHidden() || !enabled_ || position < 0 || position >= filterCount) return;
    options.kind = position == 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(position));
    refresh();
    if (onChange) onChange();
}

void FilterBar::refresh() {
    const int active = position();
    for (int i = 0; i < filterCount; ++i) buttons_[i]->setActive(i == active);
    const QString title = sortTitle(options.sort);
    const bool titleChanged = sortButton_->text() != title;
    sortButton_->setText(title);
    sortButton_->setAccessibleName(localized("sort.label", {title.toStdString()}));
    sortButton_->update();
    // Until the first layout the buttons have no meaningful place for the capsule to go to.
    if (laidOut_) moveCapsule(window() != nullptr && window()->isVisible());
    // A new title can change the sort button's width, and with it the frames of the row.
    if (titleChanged || sortButton_->geometry().isEmpty()) layoutBar();
}

void FilterBar::moveCapsule(bool animated) {
    const QRect target = buttons_[position()]->geometry();
    if (animated && !Motion::reducedMotion())
        Motion::frame(capsule_, target, Motion::Timing::springy(Motion::Spring{1, 900, 50}));
    else
        Motion::frame(capsule_, target);
}

void FilterBar::layoutBar() {
    QVector<int> titles;
    for (int w : buttonWidths_) titles.push_back(w - 22);
    const PanelLayout::FilterFrames f = PanelLayout::filters(titles, sortButton_->titleWidth(), width());
    for (int i = 0; i < filterCount; ++i) buttons_[i]->setGeometry(f.buttons[i].toRect());
    sortButton_->setGeometry(f.sort.toRect());
    laidOut_ = true;
    moveCapsule(false);
}

void FilterBar::resizeEvent(QResizeEvent*) { layoutBar(); }

// From relevance, choosing name gives ascending, and choosing name again gives descending.
// Choosing size after that starts descending, since only name starts ascending.
SearchOptions FilterBar::sortChosen(SearchOptions options, SortKey key) {
    if (key == options.sort) {
        if (key != SortKey::relevance) options.ascending = !options.ascending;
    } else {
        options.ascending = key == SortKey::name;
    }
    options.sort = key;
    return options;
}

// The tag is an index into sortKeys, the same one showSortMenu gives its actions. The more
// specific onSortChange runs before onChange.
void FilterBar::sortSelected(int tag) {
    if (tag < 0 || tag >= static_cast<int>(sortKeys.size())) return;
    options = sortChosen(options, sortKeys[static_cast<size_t>(tag)]);
    refresh();
    if (onSortChange) onSortChange();
    if (onChange) onChange();
}

// Returns while the menu is still open, because popup does not wait for a choice. The menu deletes
// itself on closing, so a caller must not keep the pointer beyond that.
QMenu* FilterBar::showSortMenu() {
    if (!enabled_) return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // One sort at a time: as an exclusive group the menu marks only the chosen item, where four check
    // boxes read as a multiple choice.
    auto* choice = new QActionGroup(menu);
    choice->setExclusive(true);
    for (int tag = 0; tag < static_cast<int>(sortKeys.size()); ++tag) {
        QAction* action = menu->addAction(sortTitle(sortKeys[static_cast<size_t>(tag)]));
        action->setActionGroup(choice);
        action->setCheckable(true);
        action->setChecked(sortKeys[static_cast<size_t>(tag)] == options.sort);
        // Listens to triggered, which setChecked above does not emit, so filling the menu changes
        // nothing. It is also emitted for the item already checked, and that second choice is what
        // reverses the direction.
        connect(action, &QAction::triggered, this, [this, tag] { sortSelected(tag); });
    }
    connect(menu, &QMenu::aboutToShow, this, [this] {
        if (onMenuTracking) onMenuTracking(true);
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        if (onMenuTracking) onMenuTracking(false);
    });
    // QRect::bottom is the last row inside the button, hence the 1: a button at 5 with height 24
    // has bottom 28, and the menu opens at 29.
    menu->popup(mapToGlobal(QPoint(sortButton_->geometry().left(), sortButton_->geometry().bottom() + 1)));
    return menu;
}

}  // namespace nuvra::app
