#pragma once

#include <optional>

namespace nuvra {

// The onboarding record and its one decision: whether the index starts now, and whether complete or
// limited to what the process can read without whole-disk access. The decision is taken once, by
// whichever step comes first, and never changes afterwards, so the index starts exactly once per run.
// Each step returns the decision when it has just taken it (false = complete, true = limited) and
// nothing otherwise.
struct WelcomeState {
    bool didFinishOnboarding = false;
    bool skippedFullDiskAccess = false;  // onboarding was finished without access
    bool granted = false;                // whole-disk access was detected
    std::optional<bool> indexLimited;    // absent until the start is decided

    bool isShowing() const { return !didFinishOnboarding; }

    // At launch: complete with access, limited after an earlier onboarding without it, else wait.
    std::optional<bool> launch();

    // The permission poll: access arriving during onboarding starts the complete index at once.
    std::optional<bool> permissionDetected(bool nowGranted);

    // The user finished onboarding (Start, the hot key, or closing the window, which means Start).
    std::optional<bool> finish();
    std::optional<bool> close() { return finish(); }

private:
    std::optional<bool> decide(bool limited);
};

}  // namespace nuvra
