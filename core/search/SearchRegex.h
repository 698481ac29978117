#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/QueryRegex.h"
#include "search/CancelCheck.h"

namespace nuvra {

// One worker's private matchers for the expressions of a plan, with the time budget that keeps a
// pathological expression from stalling a search: ICU calls back every few thousand backtracking steps
// (well under a millisecond apart), and the callback stops the match once the budget is spent or the
// search is cancelled.
class SearchRegex {
public:
    static constexpr int64_t budgetNs = 20'000'000;

    struct Outcome {
        bool matched = false;
        bool aborted = false;
        bool cancelled = false;
    };

    explicit SearchRegex(const std::vector<std::shared_ptr<const QueryRegex>>& expressions);
    SearchRegex(const SearchRegex&) = delete;
    SearchRegex& operator=(const SearchRegex&) = delete;

    // Looks for the first match anywhere in `subject` (UTF-8, ill-formed sequences read as U+FFFD).
    Outcome find(int64_t index, std::string_view subject, const CancelCheck& isCancelled);

    // Called from ICU's progress callback during `find`: false stops the match.
    bool keepGoing();

private:
    // `subject` as UTF-16 in `text_`.
    bool widen(std::string_view subject, int32_t& length);

    // Declared first so that the matchers, which point into it, are closed before it goes.
    std::u16string text_;
    std::vector<QueryRegex::Instance> instances_;
    int64_t startedNs_ = 0;
    const CancelCheck* isCancelled_ = nullptr;
    bool stoppedByCancel_ = false;
    bool stoppedByTime_ = false;
};

}  // namespace nuvra
