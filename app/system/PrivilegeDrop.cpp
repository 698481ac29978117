#include "system/PrivilegeDrop.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace nuvra::app::PrivilegeDrop {

namespace {

struct CapabilitySets {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

// glibc has no capget wrapper and libcap would be a dependency for two calls. An unreadable set counts
// as held: the drop then runs and its own check decides.
bool anyCapability() {
    CapabilitySets sets;
    if (syscall(SYS_capget, &sets.header, sets.data) != 0) return true;
    for (const __user_cap_data_struct& word : sets.data)
        if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) return true;
    // The ambient set has no word of its own in capget; a capability past the kernel's last answers EINVAL.
    for (int capability = 0; capability < 64; ++capability) {
        const int set = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
        if (set < 0) break;
        if (set > 0) return true;
    }
    return false;
}

struct Ids {
    uid_t realUser = 0, effectiveUser = 0, savedUser = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
};

Ids currentIds() {
    Ids ids;
    getresuid(&ids.realUser, &ids.effectiveUser, &ids.savedUser);
    getresgid(&ids.realGroup, &ids.effectiveGroup, &ids.savedGroup);
    return ids;
}

bool idsDiffer(const Ids& ids) {
    return ids.effectiveUser != ids.realUser || ids.savedUser != ids.realUser ||
           ids.effectiveGroup != ids.realGroup || ids.savedGroup != ids.realGroup;
}

bool emptyCapabilities() {
    CapabilitySets sets;  // zeroed: every set empty, which lowering alone always allows
    return syscall(SYS_capset, &sets.header, sets.data) == 0;
}

}  // namespace

bool holdsMore() {
    const Ids ids = currentIds();
    if (ids.realUser == 0) return false;
    return idsDiffer(ids) || anyCapability();
}

void dropUnneeded() {
    if (!holdsMore()) return;
    const Ids ids = currentIds();
    // Groups first: once the user id is the real one, the right to change groups is gone.
    const bool dropped = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 &&
                         setresgid(ids.realGroup, ids.realGroup, ids.realGroup) == 0 &&
                         setresuid(ids.realUser, ids.realUser, ids.realUser) == 0 && emptyCapabilities() &&
                         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    if (!dropped || holdsMore()) {
        std::perror("nuvra: started with rights beyond the user's own and cannot give them up");
        _exit(1);
    }
    std::fputs(
        "nuvra: started with rights beyond the user's own (a capability or another user's id); dropped them, as it "
        "never needs them\n",
        stderr);
}

}  // namespace nuvra::app::PrivilegeDrop
