#pragma once

#include <QEasingCurve>
#include <QRect>
#include <functional>
#include <optional>

class QWidget;
class QVariantAnimation;

namespace nuvra::app {

// The two animation primitives every view uses. Both start from what is on screen now, so an animation
// interrupted half-way continues from its half-way value instead of jumping.
namespace Motion {

// A damped harmonic oscillator released from rest at distance 1: its position at `t` seconds, and the
// time after which it stays within 0.1 % of its target.
struct Spring {
    double mass = 1;
    double stiffness = 500;
    double damping = 36;

    double value(double seconds) const;  // 0 at the start, 1 at rest
    double settlingSeconds() const;
};

// The desktop's "reduce animations" switch; NUVRA_REDUCED_MOTION=1 forces it (tests, CI).
bool reducedMotion();
void setReducedMotion(bool reduced);

// What an animation looks like: a basic curve over a duration, or a spring (duration from its settling).
struct Timing {
    double seconds = 0.12;
    QEasingCurve curve = QEasingCurve::InOutQuad;
    std::optional<Spring> spring;

    static Timing basic(double seconds, QEasingCurve::Type curve = QEasingCurve::InOutQuad) {
        Timing t;
        t.seconds = seconds;
        t.curve = curve;
        return t;
    }
    static Timing springy(Spring spring) {
        Timing t;
        t.spring = spring;
        return t;
    }
};

// A widget's opacity (1 = no effect installed, 0 = hidden). With no timing the change is immediate.
double opacity(const QWidget* view);
void opacity(QWidget* view, double to, std::optional<Timing> timing = std::nullopt);

// A widget's frame.
void frame(QWidget* view, const QRect& to, std::optional<Timing> timing = std::nullopt);

// Animates any value from `from` to `to`, calling `apply` at every step and once more with `to` when done.
// The animation is owned by `owner` and replaces the one it held under `key`.
void animate(QWidget* owner, const char* key, double from, double to, const Timing& timing,
             std::function<void(double)> apply);

}  // namespace Motion
}  // namespace nuvra::app
