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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "system/Permissions.h"

namespace nuvra::app {
namespace {

constexpr uid_t nobody = 65534;

uint32_t bit(int capability) { return 1u << (capability % 32); }

// Sets the effective and permitted sets of the calling process to `effective` (capabilities below 32).
bool setCapabilities(uint32_t effective) {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[0].effective = data[0].permitted = effective;
    return syscall(SYS_capset, &header, data) == 0;
}

// How a child process is made to run: which user, and which capabilities stay in effect.
struct Credentials {
    const char* what;
    bool becomeNobody;
    uint32_t effective;  // the capabilities left in the effective set
    bool expectAccess;
};

// Runs the probe in a forked child with real kernel credentials: the child reports through its exit
// code whether hasFullDiskAccess said yes (bit 0) and whether it could really list a folder that only
// another user may read (bit 1). 255 means the credentials could not be set up.
int probe(const Credentials& credentials, const std::string& privateFolder) {
    const pid_t child = fork();
    if (child == 0) {
        if (credentials.becomeNobody) {
            // Keep the permitted set across the change of user so one capability can be put back.
            if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
                _exit(255);
        }
        if (!setCapabilities(credentials.effective)) _exit(255);
        int code = Permissions::hasFullDiskAccess() ? 1 : 0;
        if (DIR* folder = opendir(privateFolder.c_str())) {
            code |= 2;
            closedir(folder);
        }
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST(PermissionsTest, AccessFollowsTheEffectiveCapabilitiesAndMatchesWhatTheKernelAllows) {
    if (geteuid() != 0) GTEST_SKIP() << "changing user and capabilities needs root";

    // A folder of another user that nobody else may enter: only the capabilities get a reader in.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nuvra-permissions-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "inside");
    ASSERT_EQ(chown(folder.c_str(), 12345, 12345), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);

    const uint32_t readSearch = bit(CAP_DAC_READ_SEARCH), override = bit(CAP_DAC_OVERRIDE);
    const Credentials cases[] = {
        {.what = "root with the usual capabilities",
         .becomeNobody = false,
         .effective = readSearch | override,
         .expectAccess = true},
        {.what = "root with both reading capabilities dropped",
         .becomeNobody = false,
         .effective = 0,
         .expectAccess = false},
        {.what = "an ordinary user", .becomeNobody = true, .effective = 0, .expectAccess = false},
        {.what = "an ordinary user granted cap_dac_read_search",
         .becomeNobody = true,
         .effective = readSearch,
         .expectAccess = true},
        {.what = "an ordinary user with cap_dac_override",
         .becomeNobody = true,
         .effective = override,
         .expectAccess = true},
    };
    for (const Credentials& c : cases) {
        const int code = probe(c, (folder / "inside").string());
        ASSERT_LT(code, 4) << c.what << ": the child could not take these credentials (" << code << ")";
        EXPECT_EQ((code & 1) != 0, c.expectAccess) << c.what;
        EXPECT_EQ((code & 2) != 0, c.expectAccess) << c.what << ": the answer disagrees with the kernel";
    }
    std::filesystem::remove_all(folder);
}

TEST(PermissionsTest, TheGrantCommandPastesAsOneArgumentWhateverThePath) {
    if (std::system("command -v sh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no POSIX shell";
    struct Case {
        const char* path;
    };
    const Case cases[] = {
        {.path = "/usr/bin/nuvra"},
        {.path = "/opt/My Apps/nuvra"},
        {.path = "/tmp/it's; touch /tmp/nuvra-pwned; '$(id)`x`"},
    };
    for (const Case& c : cases) {
        const std::string command = Permissions::grantCommand(c.path);
        ASSERT_EQ(command.rfind("sudo setcap cap_dac_read_search+ep ", 0), 0u) << command;
        // The shell must see exactly one word after the fixed part, equal to the path.
        const std::string word = command.substr(std::string("sudo setcap cap_dac_read_search+ep ").size());
        const std::filesystem::path script =
            std::filesystem::temp_directory_path() / ("nuvra-grant-" + std::to_string(getpid()) + ".sh");
        {
            std::ofstream out(script);
            out << "set -- " << word << "\n[ $# -eq 1 ] && [ \"$1\" = \"$EXPECTED\" ]\n";
        }
        setenv("EXPECTED", c.path, 1);
        EXPECT_EQ(std::system(("sh " + script.string()).c_str()), 0) << command;
        std::filesystem::remove(script);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/nuvra-pwned"));
}

TEST(PermissionsTest, TheProgramFileGrantsAccessOnlyWithAReadingCapabilityPermittedAndEffective) {
    if (geteuid() != 0 || std::system("command -v setcap >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "writing a file capability needs root and setcap";
    const std::filesystem::path program =
        std::filesystem::temp_directory_path() / ("nuvra-program-" + std::to_string(getpid()));
    std::ofstream(program) << "#!/bin/sh\n";
    struct Case {
        const char* capabilities;  // for setcap; empty: none on the file
        bool grants;
    };
    const Case cases[] = {
        {.capabilities = "", .grants = false},
        {.capabilities = "cap_dac_read_search+ep", .grants = true},
        {.capabilities = "cap_dac_override+ep", .grants = true},
        {.capabilities = "cap_dac_read_search+p", .grants = false},  // never raised in the new process
        {.capabilities = "cap_dac_read_search+ei", .grants = false},
        {.capabilities = "cap_net_raw,cap_sys_ptrace+ep", .grants = false},
        {.capabilities = "cap_net_raw,cap_dac_read_search,cap_sys_admin+ep", .grants = true},
    };
    for (const Case& c : cases) {
        std::system(("setcap -r " + program.string() + " 2>/dev/null").c_str());
        if (c.capabilities[0] != 0) {
            ASSERT_EQ(std::system(("setcap " + std::string(c.capabilities) + " " + program.string()).c_str()), 0)
                << c.capabilities;
        }
        EXPECT_EQ(Permissions::programFileGrantsAccess(program.string()), c.grants) << c.capabilities;
    }
    std::filesystem::remove(program);
    EXPECT_FALSE(Permissions::programFileGrantsAccess(program.string())) << "a file that is not there";
}

TEST(PermissionsTest, TheRunningProgramPathIsAbsolute) {
    const std::string path = Permissions::runningProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace nuvra::app
