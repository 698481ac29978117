/*
 * Runs the welcome and index-start logic through scripted sequences of events and checks the
 * decision after every step as well as the state left at the end. Launching, noticing a permission
 * change, finishing and closing all act on one WelcomeState, whose indexLimited remembers whether
 * the index was started and in which mode. Once that is set, later events start nothing, so the
 * order of the steps decides the outcome. The cases cover first launches with and without access
 * and launches after onboarding.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/WelcomeState.h"

namespace nuvra {
namespace {

// One step of a run and the decision it must return: nullopt = nothing to start, false = start the
// complete index, true = start it limited.
struct Step {
    // The two grant kinds stand for one method, permissionDetected(), called with true or false.
    enum Kind { launch, grantSeen, grantMissing, finish, close } kind;
    std::optional<bool> returns;
};

const char* name(Step::Kind kind) {
    switch (kind) {
        case Step::launch:
            return "launch";
        case Step::grantSeen:
            return "permissionDetected(true)";
        case Step::grantMissing:
            return "permissionDetected(false)";
        case Step::finish:
            return "finish";
        case Step::close:
            return "close";
    }
    // Reached only by a value outside the enumerators, since every named kind returns from the
    // switch.
    return "?";
}

// Gives the three states three different words, so comparing the texts is as strict as comparing
// the optionals and a failure reads "limited" instead of a bare boolean.
std::string text(std::optional<bool> decision) { return decision ? (*decision ? "limited" : "complete") : "nothing"; }

// In each run at most one step returns a decision, and the final indexLimited equals it, or stays
// nullopt if no step did. A limited start is not upgraded within the run: after finish() has
// returned true, a grant seen later returns nothing.
TEST(WelcomeStateTest, EveryRunDecidesTheIndexStartOnceAndOnlyForward) {
    struct Case {
        const char* what;
        bool didFinishOnboarding;
        bool skippedFullDiskAccess;
        bool granted;
        std::vector<Step> steps;
        bool finished;  // afterwards
        // Expected only where finish() or close() itself started the limited index, or where the
        // flag was already set at the beginning. A later launch with access starts the complete
        // index but leaves an old skip in place.
        bool skipped;
        // The mode the index was started in, or nullopt if the run never started it.
        std::optional<bool> limited;
    };
    // The starting flags choose the path. Without access, launch() waits while onboarding is open
    // but starts limited at once when onboarding is done. With access it starts complete in both
    // situations. A grant noticed by permissionDetected() counts only while onboarding is open, so
    // in the last case it starts nothing even though no index is running.
    const Case cases[] = {
        {.what = "first launch with access starts complete at once; Start then starts nothing",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = true,
         .steps = {{Step::launch, false}, {Step::launch, std::nullopt}, {Step::finish, std::nullopt}},
         .finished = true,
         .skipped = false,
         .limited = false},
        {.what = "first launch without access waits for the welcome",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::launch, std::nullopt}, {Step::grantMissing, std::nullopt}},
         .finished = false,
         .skipped = false,
         .limited = std::nullopt},
        {.what = "access granted while the window is up starts complete; Start later starts nothing",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::launch, std::nullopt},
                   {Step::grantMissing, std::nullopt},
                   {Step::grantSeen, false},
                   {Step::grantSeen, std::nullopt},
                   {Step::finish, std::nullopt}},
         .finished = true,
         .skipped = false,
         .limited = false},
        {.what = "Start without access starts limited and records the skip",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::launch, std::nullopt}, {Step::finish, true}, {Step::finish, std::nullopt}},
         .finished = true,
         .skipped = true,
         .limited = true},
        {.what = "closing the window is the same as Start",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::launch, std::nullopt}, {Step::close, true}, {Step::close, std::nullopt}},
         .finished = true,
         .skipped = true,
         .limited = true},
        {.what = "access that came and went before Start: the complete index already started, no skip",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::grantSeen, false}, {Step::grantMissing, std::nullopt}, {Step::finish, std::nullopt}},
         .finished = true,
         .skipped = false,
         .limited = false},
        {.what = "a grant seen after Start changes nothing",
         .didFinishOnboarding = false,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::finish, true}, {Step::grantSeen, std::nullopt}},
         .finished = true,
         .skipped = true,
         .limited = true},
        {.what = "later launch after onboarding without access starts limited, once",
         .didFinishOnboarding = true,
         .skippedFullDiskAccess = true,
         .granted = false,
         .steps = {{Step::launch, true}, {Step::launch, std::nullopt}, {Step::finish, std::nullopt}},
         .finished = true,
         .skipped = true,
         .limited = true},
        {.what = "later launch with access starts complete, once",
         .didFinishOnboarding = true,
         .skippedFullDiskAccess = true,
         .granted = true,
         .steps = {{Step::launch, false}, {Step::launch, std::nullopt}},
         .finished = true,
         .skipped = true,
         .limited = false},
        {.what = "after onboarding the poll never starts anything",
         .didFinishOnboarding = true,
         .skippedFullDiskAccess = false,
         .granted = false,
         .steps = {{Step::grantSeen, std::nullopt}, {Step::close, std::nullopt}},
         .finished = true,
         .skipped = false,
         .limited = std::nullopt},
    };
    for (const Case& c : cases) {
        // indexLimited begins empty even where onboarding is already finished, because the start
        // is decided anew in each run and only the two onboarding flags describe earlier ones.
        WelcomeState state{.didFinishOnboarding = c.didFinishOnboarding,
                           .skippedFullDiskAccess = c.skippedFullDiskAccess,
                           .granted = c.granted,
                           .indexLimited = std::nullopt};
        // The window's visibility follows from didFinishOnboarding alone; it is checked before the
        // first step and again after the last.
        EXPECT_EQ(state.isShowing(), !c.didFinishOnboarding) << c.what;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // Starts empty for each step, so a decision from an earlier step cannot pass as the
            // answer of this one.
            std::optional<bool> got;
            switch (step.kind) {
                case Step::launch:
                    got = state.launch();
                    break;
                case Step::grantSeen:
                    got = state.permissionDetected(true);
                    break;
                case Step::grantMissing:
                    got = state.permissionDetected(false);
                    break;
                case Step::finish:
                    got = state.finish();
                    break;
                case Step::close:
                    got = state.close();
                    break;
            }
            // Checked after every step, not just at the end, because a second start returned by a
            // later step could leave the same final state. The index in the message tells repeated
            // steps of one kind apart.
            EXPECT_EQ(text(got), text(step.returns)) << c.what << ": step " << i << " " << name(step.kind);
        }
        EXPECT_EQ(state.didFinishOnboarding, c.finished) << c.what;
        EXPECT_EQ(state.isShowing(), !c.finished) << c.what;
        EXPECT_EQ(state.skippedFullDiskAccess, c.skipped) << c.what;
        // Compares the remembered mode too, since a step could return the right decision without
        // recording it.
        EXPECT_EQ(text(state.indexLimited), text(c.limited)) << c.what;
    }
}

}  // namespace
}  // namespace nuvra
