/*
 * Reads the kernel's mount list for this process whole and leaves its decoding to parseMountTable.
 */
#include "MountTable.h"

#include <fstream>
#include <iterator>
#include <string>

namespace nuvra {

std::vector<MountEntry> readMountTable() {
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string text((std::istreambuf_iterator<char>(mountinfo)), std::istreambuf_iterator<char>());
    return parseMountTable(text);
}

}  // namespace nuvra
