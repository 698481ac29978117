#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/PrivilegeDrop.h"

namespace nuvra::app {
namespace {

constexpr uid_t nobody = 65534;
constexpr uid_t stranger = 12345;

// The credentials a child starts with before it calls dropUnneeded, as a file capability, a set-user-id
// bit or an inheriting parent would have given them.
struct Start {
    const char* what;
    uid_t realUser;
    uid_t effectiveUser;
    uint32_t capabilities;  // put in the effective and permitted sets
    bool inheritableAndAmbient;  // the capabilities also inheritable and ambient
    bool expectDrop;
};

// One line of /proc/self/status, e.g. "CapEff:\t0000000000000000".
std::string statusField(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

// Exit code bits of the child: 1 rights held after the call, 2 no-new-privileges set, 4 the other
// user's private folder could be listed. 255: the starting credentials could not be set up.
int runChild(const Start& start, const std::string& privateFolder) {
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
    }
    if (start.realUser != 0 || start.effectiveUser != 0) {
        if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(start.realUser, start.effectiveUser, start.effectiveUser) != 0)
            _exit(255);
    }
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[0].effective = data[0].permitted = start.capabilities;
    if (start.inheritableAndAmbient) data[0].inheritable = start.capabilities;
    // Also when there are none: the kept set would otherwise still hold everything root had.
    if (syscall(SYS_capset, &header, data) != 0) _exit(255);
    if (start.inheritableAndAmbient && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0)
        _exit(255);

    PrivilegeDrop::dropUnneeded();

    const bool held = statusField("CapEff") != "0000000000000000" || statusField("CapPrm") != "0000000000000000" ||
                      statusField("CapInh") != "0000000000000000" || statusField("CapAmb") != "0000000000000000" ||
                      getuid() != geteuid();
    int code = held ? 1 : 0;
    if (statusField("NoNewPrivs") == "1") code |= 2;
    if (DIR* folder = opendir(privateFolder.c_str())) {
        code |= 4;
        closedir(folder);
    }
    _exit(code);
}

TEST(PrivilegeDropTest, AnyoneButRootGivesUpCapabilitiesAndBorrowedIdsAndReadsOnlyWhatTheyMay) {
    if (geteuid() != 0) GTEST_SKIP() << "setting up capabilities and other users' ids needs root";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nuvra-privilege-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "inside");
    ASSERT_EQ(chown(folder.c_str(), stranger, stranger), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);

    const uint32_t readSearch = 1u << CAP_DAC_READ_SEARCH;
    const Start starts[] = {
        {"an ordinary user with cap_dac_read_search", nobody, nobody, readSearch, false, true},
        {"an ordinary user with it inheritable and ambient too", nobody, nobody, readSearch, true, true},
        {"an ordinary user running a program set to another user's id", nobody, stranger, 0, false, true},
        {"root on purpose", 0, 0, readSearch | 1u << CAP_DAC_OVERRIDE, false, false},
        {"an ordinary user with nothing to drop", nobody, nobody, 0, false, false},
    };
    for (const Start& start : starts) {
        const int code = runChild(start, (folder / "inside").string());
        ASSERT_LT(code, 8) << start.what << ": the child could not start with these credentials (" << code << ")";
        if (start.expectDrop) {
            EXPECT_EQ(code & 1, 0) << start.what << ": still holds rights";
            EXPECT_NE(code & 2, 0) << start.what << ": nothing stops a program it starts from regaining them";
            // The stranger's own id would open the folder; the user's own never does.
            EXPECT_EQ(code & 4, 0) << start.what << ": listed a folder the user may not read";
        } else {
            EXPECT_EQ(code & 2, 0) << start.what << ": was changed";
            EXPECT_EQ((code & 4) != 0, start.realUser == 0) << start.what;
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nuvra::app
