#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// The search keys a non-ASCII name has besides itself, computed from the name's composed (NFC) form
// so a composed needle finds a name stored decomposed on disk:
// - a name with Chinese ideographs: its pinyin full key, then its initials key;
// - any other non-ASCII name: its full Unicode lower-case form, unless that equals the stored name
//   lower-cased in ASCII (nothing to gain, as the kernels fold ASCII themselves).
// ASCII names have none. The scratch buffers keep their capacity between calls.
class AltNames {
public:
    // Returns how many keys (0, 1 or 2) were written: `first`, then `second`.
    int compute(std::string_view name);
    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }

    // The composed form of arbitrary UTF-8 (ill-formed sequences repaired), and its full lower case.
    static std::string nfc(std::string_view name);
    static std::string lowerNfc(std::string_view name);

private:
    std::string first_;
    std::string second_;
    std::u16string utf16_;
    std::u16string composed_;
    std::u16string lowered_;
    std::string composedUtf8_;
};

}  // namespace nuvra
