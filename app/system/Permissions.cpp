#include "system/Permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace nuvra::app::Permissions {

namespace {

// glibc has no capget wrapper and libcap would be a dependency for one call.
bool effectiveHas(int capability) {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t word = static_cast<uint32_t>(capability) / 32, bit = static_cast<uint32_t>(capability) % 32;
    return word < _LINUX_CAPABILITY_U32S_3 && (data[word].effective & (1u << bit)) != 0;
}

}  // namespace

bool programFileGrantsAccess(const std::string& programPath) {
    // The attribute is little-endian whatever the machine: a revision and flags word, then permitted and
    // inheritable words (one pair in revision 1, two in 2 and 3, which adds the namespace's root id).
    unsigned char attribute[XATTR_CAPS_SZ_3] = {};
    const ssize_t size = getxattr(programPath.c_str(), "security.capability", attribute, sizeof attribute);
    if (size < static_cast<ssize_t>(XATTR_CAPS_SZ_1)) return false;
    auto word = [&](size_t index) {
        const unsigned char* at = attribute + 4 * index;
        return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
    };
    const uint32_t magic = word(0);
    const uint32_t revision = magic & VFS_CAP_REVISION_MASK;
    const bool known = (revision == VFS_CAP_REVISION_1 && size == XATTR_CAPS_SZ_1) ||
                       (revision == VFS_CAP_REVISION_2 && size == XATTR_CAPS_SZ_2) ||
                       (revision == VFS_CAP_REVISION_3 && size == XATTR_CAPS_SZ_3);
    if (!known || (magic & VFS_CAP_FLAGS_EFFECTIVE) == 0) return false;
    const uint32_t permitted = word(1);  // capabilities 0 to 31, both reading ones among them
    return (permitted & (1u << CAP_DAC_READ_SEARCH | 1u << CAP_DAC_OVERRIDE)) != 0;
}

bool hasFullDiskAccess() { return effectiveHas(CAP_DAC_READ_SEARCH) || effectiveHas(CAP_DAC_OVERRIDE); }

std::string grantCommand(const std::string& programPath) {
    std::string quoted = "'";
    for (char c : programPath) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return "sudo setcap cap_dac_read_search+ep " + quoted;
}

std::string runningProgramPath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace nuvra::app::Permissions
