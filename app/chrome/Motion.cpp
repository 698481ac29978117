/*
 * Animates values on Qt's animation timer and builds opacity and frame changes on that. Progress
 * runs linearly from 0 to 1; a curve or a spring turns it into a position, which is scaled between
 * the start and end values. The owner holds the running animation in a dynamic property per key,
 * which is how a new one finds and stops its predecessor. Reduced motion is honoured by opacity
 * and frame, not by animate, so direct callers of animate must check it themselves.
 */
#include "chrome/Motion.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QRectF>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>
#include <cstdlib>

namespace nuvra::app::Motion {

namespace {

// Empty until setReducedMotion is called; from then on its value, true or false, beats the
// environment variable.
std::optional<bool> forcedReduced;

int durationMs(const Timing& timing) {
    const double seconds = timing.spring ? timing.spring->settlingSeconds() : timing.seconds;
    return std::max(1, static_cast<int>(std::lround(seconds * 1000)));
}

}  // namespace

double Spring::value(double t) const {
    // x'' = -(k/m) x - (c/m) x', x(0) = 1, x'(0) = 0; the position shown is 1 - x.
    const double w0 = std::sqrt(stiffness / mass);
    // The damping ratio: below 1 the spring swings past its target. The defaults give 36 / (2 *
    // sqrt(500)), about 0.8, so they overshoot slightly.
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    double x;
    if (zeta < 1) {
        // A ratio of exactly 1 would make wd zero and divide by it, which is why that case takes
        // the other branch.
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        x = std::exp(-zeta * w0 * t) * (std::cos(wd * t) + (zeta * w0 / wd) * std::sin(wd * t));
    } else {
        x = std::exp(-w0 * t) * (1 + w0 * t);  // critically damped (or over, approximated)
    }
    return 1 - x;
}

double Spring::settlingSeconds() const {
    // Walk forward until the motion stays within the tolerance for a tenth of a second.
    constexpr double step = 1.0 / 240, tolerance = 0.001;
    // The time just after the last sample outside the tolerance. Merely crossing the target does
    // not count as settled, since the swing out again moves this forward. The 0.1 s of watching is
    // not part of the result, and 10 s is the cap.
    double quietSince = 0;
    for (double t = 0; t < 10; t += step) {
        if (std::abs(1 - value(t)) > tolerance)
            quietSince = t + step;
        else if (t - quietSince >= 0.1)
            return quietSince;
    }
    return 10;
}

bool reducedMotion() {
    if (forcedReduced) return *forcedReduced;
    const char* env = std::getenv("NUVRA_REDUCED_MOTION");
    return env != nullptr && env[0] == '1';
}

void setReducedMotion(bool reduced) { forcedReduced = reduced; }

void animate(QWidget* owner, const char* key, double from, double to, const Timing& timing,
             std::function<void(double)> apply) {
    const QByteArray property = QByteArray("nuvraAnimation.") + key;
    // Stopping short of the end does not emit finished, so the old animation cannot apply its end
    // value over the new one.
    if (auto* running = owner->property(property.constData()).value<QVariantAnimation*>()) {
        running->stop();
        running->deleteLater();
    }
    auto* animation = new QVariantAnimation(owner);
    // A spring runs as linear time through its own motion curve, which a stateless easing function
    // cannot carry.
    std::function<double(double)> shape;
    if (timing.spring) {
        const Spring spring = *timing.spring;
        const double settle = spring.settlingSeconds();
        // Progress becomes seconds again: with a settling time of 0.3 s, progress 0.5 reads the
        // spring at 0.15 s.
        shape = [spring, settle](double progress) { return spring.value(progress * settle); };
    } else {
        const QEasingCurve curve = timing.curve;
        shape = [curve](double progress) { return curve.valueForProgress(progress); };
    }
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs(timing));
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, owner,
        [apply, shape, from, to](const QVariant& value) { apply(from + (to - from) * shape(value.toDouble())); });
    // A spring is only within its tolerance when time runs out; this lands on the exact value.
    QObject::connect(animation, &QVariantAnimation::finished, owner, [apply, to] { apply(to); });
    owner->setProperty(property.constData(), QVariant::fromValue(animation));
    // A finished animation deletes itself; the next one under this key must not stop it again.
    QObject::connect(animation, &QObject::destroyed, owner, [owner, property, animation] {
        // A replaced animation is destroyed later, when the property already holds its successor,
        // which must stay.
        if (owner->property(property.constData()).value<QVariantAnimation*>() == animation)
            owner->setProperty(property.constData(), QVariant());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

double opacity(const QWidget* view) {
    if (view->isHidden()) return 0;
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view->graphicsEffect());
    return effect != nullptr ? effect->opacity() : 1.0;
}

namespace {

void setOpacityNow(QWidget* view, double value) {
    // Removing the effect also deletes it, so no pointer to it may be kept across calls.
    if (value >= 1) {
        view->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(value);
}

}  // namespace

void opacity(QWidget* view, double to, std::optional<Timing> timing) {
    const double from = opacity(view);
    if (!timing || reducedMotion()) {
        setOpacityNow(view, to);
        return;
    }
    // A hidden view counts as 0, so it gets a transparent effect here and does not flash when the
    // caller shows it. Showing and hiding are left to the caller.
    setOpacityNow(view, from);
    QPointer<QWidget> guard(view);
    animate(view, "opacity", from, to, *timing, [guard](double v) {
        if (guard) setOpacityNow(guard, v);
    });
}

void frame(QWidget* view, const QRect& to, std::optional<Timing> timing) {
    const QRect from = view->geometry();
    if (!timing || reducedMotion() || from == to) {
        view->setGeometry(to);
        return;
    }
    QPointer<QWidget> guard(view);
    // One fraction drives all four numbers, so position and size stay in step. A spring may pass
    // 1: from x = 100 to 200, t = 1.01 gives 201.
    animate(view, "frame", 0, 1, *timing, [guard, from, to](double t) {
        if (!guard) return;
        auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
        guard->setGeometry(mix(from.x(), to.x()), mix(from.y(), to.y()), mix(from.width(), to.width()),
                           mix(from.height(), to.height()));
    });
}

}  // namespace nuvra::app::Motion
