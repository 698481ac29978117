#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

#include "present/Presentation.h"

class QTimer;

namespace nuvra::app {

// A key in a keycap followed by what it does.
class KeyHint : public QWidget {
public:
    KeyHint(QString key, std::string labelKey, QWidget* parent = nullptr);

    QString key() const { return key_; }
    QString label() const { return label_; }
    int keyWidth() const;
    int labelWidth() const;
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString key_;
    std::string labelKey_;
    QString label_;
};

// The bottom line of the panel: the status text (counts and times), the toast that briefly replaces
// it after an action, and four key hints that show only while there is a result to act on. To assistive
// technology it is a status bar named by the line it shows; each toast, and the status once typing
// pauses, is also shown as a notification, which screen readers speak as it appears.
class FooterBar : public QWidget {
public:
    explicit FooterBar(QWidget* parent = nullptr);

    QString status() const { return status_; }
    void setStatus(const QString& status);

    bool actionable() const { return actionable_; }
    void setActionable(bool actionable);

    // Replaces the status with a toast for 2.56 s; a toast shown while another is up replaces its text
    // without sliding in again and restarts the time. A snapshot shows it at rest, with no timer.
    void showToast(ToastKind kind, const std::string& value, bool snapshot);
    QString toast() const { return toast_; }
    double toastOpacity() const { return toastOpacity_; }
    double statusOpacity() const { return statusOpacity_; }
    bool toastTimerActive() const;
    int toastTimerRemainingMs() const;

    const QVector<KeyHint*>& hints() const { return hints_; }
    // The notification that carries the last announcement; hidden while nothing is announced.
    QWidget* notice() const { return notice_; }
    // A status waits this long for the next one before it is announced, so typing is not talked over.
    static constexpr int statusAnnounceMs = 500;
    void relayout();
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fadeTo(double toast, double status, double seconds);
    void announce(const QString& text);

    QString toast_;
    QTimer* toastTimer_;
    QTimer* statusAnnouncement_;
    QWidget* notice_;
    QString status_;
    QVector<KeyHint*> hints_;
    bool actionable_ = false;
    double toastOpacity_ = 0;
    double statusOpacity_ = 1;
    double toastOffset_ = 0;
    QRectF statusFrame_;
};

}  // namespace nuvra::app
