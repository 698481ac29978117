#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::cli {

// A usage error: reported as one line "nuvra-cli: <message>" and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// GNU-style argument reader: long options with "--name VALUE" or "--name=VALUE", positional words
// anywhere before "--", and everything after "--" positional. A "--" that is the last argument ends
// the options and adds nothing.
class Arguments {
public:
    Arguments(int argc, char** argv, int first);

    bool done() const;
    // The next option name without its dashes, or absent for a positional word (returned by `word`).
    std::optional<std::string> nextOption();
    std::string word();
    // The value of the option just read (inline "=VALUE" or the next argument).
    std::string value(std::string_view option);
    // Fails when the option just read carried "=VALUE" although it takes none.
    void noValue(std::string_view option);

private:
    std::vector<std::string> args_;
    size_t index_ = 0;
    bool afterDashes_ = false;
    std::optional<std::string> inlineValue_;
};

long long parseCount(std::string_view option, const std::string& text);

}  // namespace nuvra::cli
