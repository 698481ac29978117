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
        instances_.push_back(std::move(instance));
    }
    text_.reserve(1024);
}

bool SearchRegex::keepGoing() {
    if (isCancelled_ && *isCancelled_ && (*isCancelled_)()) {
        stoppedByCancel_ = true;
        return false;
    }
    if (nowNs() - startedNs_ >= budgetNs) {
        stoppedByTime_ = true;
        return false;
    }
    return true;
}

SearchRegex::Outcome SearchRegex::find(int64_t index, std::string_view subject, const CancelCheck& isCancelled) {
    Outcome outcome;
    if (index < 0 || static_cast<size_t>(index) >= instances_.size() || !instances_[index]) {
        outcome.aborted = true;
        return outcome;
    }
    URegularExpression* regex = instances_[static_cast<size_t>(index)].get();
    startedNs_ = nowNs();
    isCancelled_ = &isCancelled;
    stoppedByCancel_ = stoppedByTime_ = false;

    // UTF-16 never needs more code units than UTF-8 has bytes; the buffer only ever grows.
    if (text_.size() < subject.size() + 1) text_.resize(subject.size() + 1);
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text_.data()), static_cast<int32_t>(text_.size()), &length,
                         subject.data(), static_cast<int32_t>(subject.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) {
        outcome.aborted = true;
        return outcome;
    }
    status = U_ZERO_ERROR;
    uregex_setText(regex, reinterpret_cast<const UChar*>(text_.data()), length, &status);
    const UBool found = U_SUCCESS(status) ? uregex_find(regex, 0, &status) : false;
    const bool overBudget = nowNs() - startedNs_ >= budgetNs;
    isCancelled_ = nullptr;
    if (stoppedByCancel_) {
        outcome.aborted = outcome.cancelled = true;
    } else if (stoppedByTime_ || U_FAILURE(status) || overBudget) {
        outcome.aborted = true;
    } else {
        outcome.matched = found;
    }
    // Drop the reference to the scratch text so no instance points at a buffer that may move.
    status = U_ZERO_ERROR;
    static const UChar empty[1] = {0};
    uregex_setText(regex, empty, 0, &status);
    return outcome;
}

}  // namespace nuvra
