/*
 * Turns the command line into a stream of options and positional words. A caller loops until
 * `done`, calling `nextOption` first and then either `word` or, for an option, `value` or
 * `noValue`. The text after "=" waits in `inlineValue_` between those calls, and the next
 * `nextOption` drops it if nobody took it.
 */
#include "Arguments.h"

#include <charconv>

namespace nuvra::cli {

Arguments::Arguments(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool Arguments::done() const {
    if (index_ >= args_.size()) return true;
    return !afterDashes_ && index_ + 1 == args_.size() && args_[index_] == "--";
}

std::optional<std::string> Arguments::nextOption() {
    inlineValue_.reset();
    // Runs at most once, since it sets the flag it tests: in "-- -- x" the second "--" is already
    // a positional word.
    while (!afterDashes_ && index_ < args_.size() && args_[index_] == "--") {
        afterDashes_ = true;
        ++index_;
    }
    if (done()) return std::nullopt;
    const std::string& arg = args_[index_];
    // A lone "-" is shorter than two characters and so counts as a positional word.
    if (afterDashes_ || arg.size() < 2 || arg[0] != '-') return std::nullopt;
    ++index_;
    if (arg[1] != '-') {
        if (arg == "-h") return std::string("help");
        throw UsageError("unknown option '" + arg + "' (see --help)");
    }
    std::string name = arg.substr(2);
    if (size_t eq = name.find('='); eq != std::string::npos) {
        inlineValue_ = name.substr(eq + 1);
        name.resize(eq);
    }
    return name;
}

std::string Arguments::word() {
    if (done()) throw UsageError("a word is missing");
    return args_[index_++];
}

std::string Arguments::value(std::string_view option) {
    if (inlineValue_) {
        std::string v = *inlineValue_;
        inlineValue_.reset();
        return v;
    }
    if (index_ >= args_.size()) throw UsageError("option --" + std::string(option) + " needs a value");
    return args_[index_++];
}

void Arguments::noValue(std::string_view option) {
    if (inlineValue_) throw UsageError("option --" + std::string(option) + " takes no value");
}

// The end check refuses trailing text such as "12x"; a number too large for long long fails
// through `error`.
long long parseCount(std::string_view option, const std::string& text) {
    long long n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < 0)
        throw UsageError("option --" + std::string(option) + " needs a non-negative number, not '" + text + "'");
    return n;
}

}  // namespace nuvra::cli
