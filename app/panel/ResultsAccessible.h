#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <cstdint>

namespace nuvra::app {

class ResultsView;

// The result list as an assistive technology reads it: a list whose children are the rows on screen,
// each named by the file's name and described by its folder, date and size; the selected row is the
// list's focused child. Row interfaces are made only when asked for, and a new result retires them
// all, so a row never names an entry it no longer shows.
class ResultsAccessible : public QAccessibleWidget {
public:
    explicit ResultsAccessible(ResultsView* view);
    ~ResultsAccessible() override;

    QAccessible::Role role() const override { return QAccessible::List; }
    QString text(QAccessible::Text type) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The interface of `row` of the result on screen, made on first use; null for a row beyond it.
    QAccessibleInterface* row(int row) const;

private:
    ResultsView* view() const;
    void retireRows() const;

    mutable QHash<int, QAccessible::Id> rows_;
    mutable uint64_t generation_ = 0;
};

// One row of the list. It reads the row's texts from the view each time it is asked, as the row is
// painted; it turns invalid when the view shows another result or goes away.
class ResultRowAccessible : public QAccessibleInterface {
public:
    ResultRowAccessible(ResultsView* view, int row, uint64_t generation);

    int row() const { return row_; }
    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    QPointer<ResultsView> view_;
    int row_;
    uint64_t generation_;
};

}  // namespace nuvra::app
