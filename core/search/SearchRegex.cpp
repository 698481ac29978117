/*
 * Runs a plan's regular expressions over one UTF-8 text at a time with ICU, which reads UTF-16.
 * The constructor clones a matcher per expression; `find` then widens the text into a buffer,
 * points the chosen matcher at it and searches, while ICU's callback returns through `keepGoing`
 * to ask whether to go on. The buffer, the clock, the stop flags and the cancel pointer are shared
 * by the matchers, so one object can serve one `find` at a time.
 */
#include "search/SearchRegex.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <chrono>

namespace nuvra {

namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The context is the `this` registered in the constructor. ICU hands it back as const, but
// `keepGoing` records why it stopped, so the const is cast away.
UBool U_CALLCONV onProgress(const void* context, int32_t /*steps*/) {
    return const_cast<SearchRegex*>(static_cast<const SearchRegex*>(context))->keepGoing();
}

}  // namespace

SearchRegex::SearchRegex(const std::vector<std::shared_ptr<const QueryRegex>>& expressions) {
    instances_.reserve(expressions.size());
    for (const auto& expression : expressions) {
        QueryRegex::Instance instance = expression ? expression->clone() : nullptr;
        if (instance) {
            UErrorCode status = U_ZERO_ERROR;
            uregex_setMatchCallback(instance.get(), onProgress, this, &status);
        }
        // An expression without a matcher still takes its slot, so the plan's indexes stay
        // aligned; `find` reports it as aborted.
        instances_.push_back(std::move(instance));
    }
    text_.reserve(1024);
}

bool SearchRegex::keepGoing() {
    if (isCancelled_ && *isCancelled_ && (*isCancelled_)()) {
        stoppedByCancel_ = true;
        return false;
    }
    // The clock starts at the first call back, a few thousand steps into the match: reading it for
    // every name cost more than most matches do.
    const int64_t now = nowNs();
    if (startedNs_ == 0) startedNs_ = now;
    if (now - startedNs_ >= budgetNs) {
        stoppedByTime_ = true;
        return false;
    }
    return true;
}

bool SearchRegex::widen(std::string_view subject, int32_t& length) {
    // Matchers point at this buffer; before it moves they are pointed at nothing.
    if (text_.size() < subject.size() + 1) {
        // Static because the matchers keep this pointer after the call returns. All of them are
        // reset, since any may still point at the buffer from an earlier `find`.
        static const UChar empty[1] = {0};
        for (const QueryRegex::Instance& instance : instances_) {
            UErrorCode status = U_ZERO_ERROR;
            if (instance) uregex_setText(instance.get(), empty, 0, &status);
        }
        text_.resize(subject.size() + 1);
    }
    // Most names are ASCII, whose code units are their bytes.
    unsigned char any = 0;
    // One byte of 0x80 or more leaves the high bit set: "aé" is 61 C3 A9, which gives 0xEB and
    // takes the ICU conversion, where its three bytes become two code units.
    for (char c : subject) any |= static_cast<unsigned char>(c);
    if (any < 0x80) {
        char16_t* out = text_.data();
        for (size_t k = 0; k < subject.size(); ++k) out[k] = static_cast<unsigned char>(subject[k]);
        length = static_cast<int32_t>(subject.size());
        return true;
    }
    // UTF-16 never needs more code units than UTF-8 has bytes.
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text_.data()), static_cast<int32_t>(text_.size()), &length,
                         subject.data(), static_cast<int32_t>(subject.size()), 0xFFFD, &substitutions, &status);
    return U_SUCCESS(status);
}

SearchRegex::Outcome SearchRegex::find(int64_t index, std::string_view subject, const CancelCheck& isCancelled) {
    Outcome outcome;
    if (index < 0 || static_cast<size_t>(index) >= instances_.size() || !instances_[index]) {
        outcome.aborted = true;
        return outcome;
    }
    URegularExpression* regex = instances_[static_cast<size_t>(index)].get();
    int32_t length = 0;
    if (!widen(subject, length)) {
        outcome.aborted = true;
        return outcome;
    }
    // Zero means the clock has not started, so each text gets the full budget of 20 ms.
    startedNs_ = 0;
    isCancelled_ = &isCancelled;
    stoppedByCancel_ = stoppedByTime_ = false;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(regex, reinterpret_cast<const UChar*>(text_.data()), length, &status);
    const UBool found = U_SUCCESS(status) ? uregex_find(regex, 0, &status) : false;
    isCancelled_ = nullptr;
    // ICU reports a match stopped by the callback as a failed status, so the flags are read first
    // to tell a cancelled search from a spent budget or an error.
    if (stoppedByCancel_) {
        outcome.aborted = outcome.cancelled = true;
    } else if (stoppedByTime_ || U_FAILURE(status)) {
        outcome.aborted = true;
    } else {
        outcome.matched = found;
    }
    return outcome;
}

}  // namespace nuvra
