/*
 * Checks the animation and theming helpers by their visible results: spring values over time, a
 * widget's opacity during a fade, and a rendered pixel. The spring test is pure arithmetic, while
 * the fade test needs the event loop pumped between readings. Reduced motion and the dark
 * appearance are set through static calls, so the tests that depend on them set them before
 * measuring.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QWidget>

#include "chrome/Motion.h"
#include "chrome/Theme.h"
#include "chrome/TintPlate.h"

namespace nuvra::app {
namespace {

// Processes events until the time is up; the short sleep keeps the wait from spinning a core.
void runFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
}

TEST(MotionTest, SpringsStartAtRestAndSettleOnTheirTarget) {
    struct Case {
        Motion::Spring spring;
    };
    const Case cases[] = {{.spring = {1, 500, 36}}, {.spring = {1, 1400, 64}}, {.spring = {1, 900, 50}}};
    for (const Case& c : cases) {
        const double settle = c.spring.settlingSeconds();
        EXPECT_NEAR(c.spring.value(0), 0, 1e-9);
        EXPECT_GT(settle, 0.05);
        EXPECT_LT(settle, 1.5);
        // Samples half a second past the settling time, because these springs are underdamped (36
        // is below 2·√500 ≈ 44.7) and one sample could just catch the value crossing 1.
        for (double t = settle; t < settle + 0.5; t += 0.01) EXPECT_NEAR(c.spring.value(t), 1, 0.001) << t;
    }
    // A stiffer spring with proportionally more damping settles sooner.
    EXPECT_LT((Motion::Spring{1, 1400, 64}).settlingSeconds(), (Motion::Spring{1, 500, 36}).settlingSeconds());
}

TEST(MotionTest, AnInterruptedFadeContinuesFromWhereItIs) {
    Motion::setReducedMotion(false);
    QWidget panel;
    QWidget& view = *new QWidget(&panel);  // a child: a window never shown counts as hidden
    view.resize(10, 10);
    // Long enough that a busy machine cannot finish it between two looks.
    Motion::opacity(&view, 0, Motion::Timing::basic(4, QEasingCurve::Linear));
    runFor(300);
    const double midway = Motion::opacity(&view);
    // The bounds prove that the fade has begun and not ended, so the next call really interrupts
    // it.
    EXPECT_GT(midway, 0.05);
    EXPECT_LT(midway, 0.99);
    Motion::opacity(&view, 1, Motion::Timing::basic(0.2));
    EXPECT_NEAR(Motion::opacity(&view), midway, 0.02);  // no jump back to 0 or 1
    runFor(1500);
    EXPECT_EQ(Motion::opacity(&view), 1);
    Motion::setReducedMotion(true);
    Motion::opacity(&view, 0.25, Motion::Timing::basic(0.4));
    EXPECT_EQ(Motion::opacity(&view), 0.25);  // reduced motion: at once
}

TEST(MotionTest, APlateFollowsTheAppearanceWithoutBeingRecreated) {
    // The alpha differs as well as the appearance, so the two renders can be told apart.
    TintPlate plate(4, [] { return Theme::accentAlpha(Theme::dark() ? 1.0 : 0.5); });
    plate.resize(20, 20);
    auto centre = [&] {
        // A new QImage holds uninitialised pixels, so it is cleared before the plate is drawn.
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        plate.render(&image);
        return image.pixelColor(10, 10);
    };
    Theme::setDark(false);
    const QColor light = centre();
    Theme::setDark(true);
    const QColor dark = centre();
    Theme::setDark(false);
    EXPECT_NE(light, dark);
    EXPECT_EQ(dark.alpha(), 255);
}

}  // namespace
}  // namespace nuvra::app
