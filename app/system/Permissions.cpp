#include "system/Permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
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
