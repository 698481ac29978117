#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// True when every byte is below 0x80; tested eight bytes at a time since almost every name is ASCII.
bool isAscii(std::string_view bytes);

// The bytes decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD (one per maximal
// invalid subpart, as ICU and most decoders do), encoded again.
std::string repairUtf8(std::string_view bytes);

// Appends the repaired form to `out` and returns false when nothing needed repair.
bool appendRepairedUtf8(std::string_view bytes, std::string& out);

}  // namespace nuvra
