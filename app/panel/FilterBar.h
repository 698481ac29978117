#pragma once

#include <QVector>
#include <QWidget>
#include <array>
#include <functional>

#include "search/Searcher.h"

class QMenu;

namespace nuvra::app {

class ChromeButton;
class TintPlate;

// The kind filters (position 0 = every kind, 1 to 8 = the kind codes) with a capsule behind the active
// one, and the sort button with its menu. It holds the options of every search; the controller owns
// what happens when they change.
class FilterBar : public QWidget {
public:
    static constexpr int filterCount = 9;
    static constexpr std::array<const char*, filterCount> filterKeys = {"all",   "folder", "app",  "document", "image",
                                                                        "video", "audio",  "code", "archive"};
    static constexpr std::array<SortKey, 4> sortKeys = {SortKey::relevance, SortKey::name, SortKey::modified,
                                                        SortKey::size};

    // The key that opens the sort menu (the controller answers it), as its tooltip names it.
    static constexpr const char* sortMenuKey = "Ctrl+S";

    explicit FilterBar(QWidget* parent = nullptr);

    SearchOptions options;
    bool isEnabled() const { return enabled_; }
    void setBarEnabled(bool enabled);

    // The active position: 0 for no kind filter.
    int position() const;
    void select(int position);
    void refresh();
    void moveCapsule(bool animated);
    // Pops the sort menu up under the sort button and answers it (it deletes itself when closed);
    // nothing while the bar is disabled.
    QMenu* showSortMenu();
    void sortSelected(int tag);
    void retranslate();

    // The options after choosing `key` in the sort menu: the sort in effect toggles its direction
    // (except relevance); another key starts A to Z for names, newest or largest first otherwise.
    static SearchOptions sortChosen(SearchOptions options, SortKey key);

    const QVector<ChromeButton*>& buttons() const { return buttons_; }
    ChromeButton* sortButton() const { return sortButton_; }
    TintPlate* capsule() const { return capsule_; }

    std::function<void()> onChange;
    std::function<void()> onSortChange;
    std::function<void(bool)> onMenuTracking;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutBar();

    TintPlate* capsule_;
    QVector<ChromeButton*> buttons_;
    QVector<int> buttonWidths_;
    ChromeButton* sortButton_;
    bool laidOut_ = false;
    bool enabled_ = true;
};

}  // namespace nuvra::app
