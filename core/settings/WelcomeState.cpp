/*
 * Launch, permission polls and the end of onboarding all pass through decide, which lets the first
 * decision out and answers later ones with nothing.
 */
#include "settings/WelcomeState.h"

namespace nuvra {

std::optional<bool> WelcomeState::decide(bool limited) {
    if (indexLimited) return std::nullopt;
    indexLimited = limited;
    return limited;
}

std::optional<bool> WelcomeState::launch() {
    if (granted) return decide(false);
    if (!didFinishOnboarding) return std::nullopt;
    return decide(true);
}

std::optional<bool> WelcomeState::permissionDetected(bool nowGranted) {
    granted = nowGranted;
    if (!granted || didFinishOnboarding) return std::nullopt;
    return decide(false);
}

std::optional<bool> WelcomeState::finish() {
    if (didFinishOnboarding) return std::nullopt;
    didFinishOnboarding = true;
    if (granted) return decide(false);
    // Reached when access was detected, started the complete index and was then lost: that start
    // stands, and onboarding isn't recorded as skipped.
    if (indexLimited) return std::nullopt;
    skippedFullDiskAccess = true;
    return decide(true);
}

}  // namespace nuvra
