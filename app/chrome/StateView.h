#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace nuvra::app {

// The placeholder shown instead of the result list: "no results" with a magnifier (or, for the empty
// query, nothing recently modified to list), or "building the index" with a spinner and the growing
// scanned count.
class StateView : public QWidget {
public:
    enum class State { empty, nothingRecent, indexing };

    explicit StateView(State state, QWidget* parent = nullptr);

    State state() const { return state_; }
    // Switches between the two placeholders that stand for an empty list (empty, nothingRecent).
    void setState(State state);
    QString title() const { return title_; }
    QString body() const { return body_; }
    void setBody(const QString& body);
    // Re-reads the texts in the current language.
    void retranslate();
    // The spinner turns only while the view is on screen; a snapshot shows it at rest.
    void setSpinning(bool spinning);

    struct Geometry {
        QRectF icon;  // the magnifier, or the spinner
        QRectF title;
        QRectF body;
    };
    static Geometry layout(State state, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    State state_;
    QString title_;
    QString body_;
    double spinnerTurn_ = 0;
    QVariantAnimation* spin_ = nullptr;
};

}  // namespace nuvra::app
