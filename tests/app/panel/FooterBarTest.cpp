/*
 * Drives a real FooterBar through its toast and key-hint calls and reads the state back, without
 * putting it on screen. The fixture pins the interface language to English around each test,
 * because the expected texts are the English ones. The toast tests follow one path: showToast sets
 * the text, starts a timer unless it is a snapshot, and swaps the opacity of status line and
 * toast. The hint test needs resize first, since it measures geometry against a width of 800.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "panel/FooterBar.h"
#include "present/L10n.h"

namespace nuvra::app {
namespace {

class FooterBarTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::setSnapshotChinese(false); }
    void TearDown() override { L10n::setSnapshotChinese(std::nullopt); }
};

TEST_F(FooterBarTest, ASecondToastReplacesTheFirstAndRestartsItsTime) {
    FooterBar footer;
    footer.resize(800, 34);
    footer.showToast(ToastKind::copiedPath, "/tmp/a 100%@.txt", /*snapshot=*/false);
    EXPECT_EQ(footer.toast(), QStringLiteral("Copied: /tmp/a 100%@.txt"));
    EXPECT_TRUE(footer.toastTimerActive());
    // The sleep lets the first timer run down, so a restarted one is measurably longer. It also
    // blocks the event loop, so the first toast cannot expire here.
    QThread::msleep(300);
    const int remainingBefore = footer.toastTimerRemainingMs();
    footer.showToast(ToastKind::copiedName, "a.txt", false);
    EXPECT_EQ(footer.toast(), QStringLiteral("Copied name: a.txt"));
    EXPECT_GT(footer.toastTimerRemainingMs(), remainingBefore);
    EXPECT_EQ(footer.toastOpacity(), 1);  // not on screen: no fade
    EXPECT_EQ(footer.statusOpacity(), 0);
}

TEST_F(FooterBarTest, SnapshotToastShowsAtRestWithoutATimer) {
    FooterBar footer;
    footer.showToast(ToastKind::trashed, "x", /*snapshot=*/true);
    EXPECT_EQ(footer.toast(), QStringLiteral("Moved to Trash: x"));
    EXPECT_FALSE(footer.toastTimerActive());
    EXPECT_EQ(footer.toastOpacity(), 1);
    EXPECT_EQ(footer.statusOpacity(), 0);
}

TEST_F(FooterBarTest, HintsShowOnlyWhenActionableAndEndEighteenFromTheRight) {
    FooterBar footer;
    footer.resize(800, 34);
    footer.setActionable(false);
    for (const KeyHint* hint : footer.hints()) EXPECT_TRUE(hint->isHidden());
    footer.setActionable(true);
    ASSERT_EQ(footer.hints().size(), 4);
    for (const KeyHint* hint : footer.hints()) EXPECT_FALSE(hint->isHidden());
    EXPECT_EQ(footer.hints()[0]->key(), QStringLiteral("↩"));
    EXPECT_EQ(footer.hints()[3]->label(), QStringLiteral("Copy Path"));
    // QRect::right() is left + width - 1, hence the + 1 below. The expected edge works out as 800
    // - 18 = 782, because the three gaps of 14 cancel the 42.
    const QRect last = footer.hints().back()->geometry();
    // Hints and their three gaps together end 18 from the right edge.
    EXPECT_NEAR(last.right() + 1, 800 - 18 - 42 + 3 * 14, 1);
}

}  // namespace
}  // namespace nuvra::app
