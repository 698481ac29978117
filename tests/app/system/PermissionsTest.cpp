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
#include <functional>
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
};

// Runs `body` in a forked child with real kernel credentials and returns its exit code; 255 means the
// credentials could not be set up.
int inChild(const Credentials& credentials, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (credentials.becomeNobody) {
            // Keep the permitted set across the change of user so capabilities can be put back.
            if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
                _exit(255);
        }
        if (!setCapabilities(credentials.effective)) _exit(255);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

TEST(PermissionsTest, OutsideASandboxAccessIsTheUsersOwnWhateverTheCapabilities) {
    if (geteuid() != 0) GTEST_SKIP() << "changing user and capabilities needs root";
    if (std::filesystem::exists("/.flatpak-info")) GTEST_SKIP() << "the tests themselves run in a Flatpak";
    const uint32_t readSearch = bit(CAP_DAC_READ_SEARCH), override = bit(CAP_DAC_OVERRIDE);
    const Credentials cases[] = {
        {.what = "root with the usual capabilities", .becomeNobody = false, .effective = readSearch | override},
        {.what = "root with both reading capabilities dropped", .becomeNobody = false, .effective = 0},
        {.what = "an ordinary user", .becomeNobody = true, .effective = 0},
        {.what = "an ordinary user holding cap_dac_read_search", .becomeNobody = true, .effective = readSearch},
    };
    for (const Credentials& c : cases) {
        const int code = inChild(c, [] { return Permissions::hasFullDiskAccess() ? 1 : 0; });
        EXPECT_EQ(code, 1) << c.what;
    }
}

TEST(PermissionsTest, AFlatpakReachesTheUsersFilesOnlyWhenItsSandboxGrantsHostOrHome) {
    struct Case {
        const char* info;
        bool reaches;
    };
    const Case cases[] = {
        {"[Application]\nname=com.brindle.Nuvra\n\n[Context]\nshared=network;ipc;\nfilesystems=host;\n", true},
        {"[Context]\nfilesystems=xdg-download;home;\n", true},
        {"[Context]\nfilesystems=host:ro;\n", true},
        {"[Context]\nfilesystems = home:rw ; xdg-music\n", true},
        {"[Context]\nfilesystems=~\n", true},
        {"[Context]\nfilesystems=xdg-download;xdg-documents:ro;\n", false},
        {"[Context]\nfilesystems=host-os;host-etc;\n", false},
        {"[Context]\nfilesystems=host;!host;\n", false},
        {"[Context]\nfilesystems=homework;hosted;\n", false},
        {"[Context]\nshared=network;\n", false},
        {"[Application]\nfilesystems=host;\n[Context]\nsockets=x11;\n", false},  // another group's key
        {"# a comment\n[Context]\nfilesystems=xdg-download;\nfilesystems=home;\n", true},  // the last one wins
        {"", false},
        {"garbage \x01\x02 without groups=host", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Permissions::flatpakReachesUserFiles(c.info), c.reaches) << c.info;
    EXPECT_EQ(Permissions::flatpakAppId("[Application]\nname=org.example.Tool\nruntime=x\n[Context]\nname=no\n"),
              "org.example.Tool");
    EXPECT_EQ(Permissions::flatpakAppId("[Context]\nfilesystems=home;\n"), "");
}

TEST(PermissionsTest, TheGrantCommandPastesAsOneArgumentWhateverTheAppId) {
    if (std::system("command -v sh >/dev/null 2>&1") != 0) GTEST_SKIP() << "no POSIX shell";
    const std::string prefix = "flatpak override --user --filesystem=host ";
    EXPECT_EQ(Permissions::flatpakGrantCommand(Permissions::snapshotAppId), prefix + "com.brindle.Nuvra");
    for (const char* appId : {"com.brindle.Nuvra", "it's; touch /tmp/nuvra-pwned; '$(id)`x`", "a b"}) {
        const std::string command = Permissions::flatpakGrantCommand(appId);
        ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
        // The shell must see exactly one word after the fixed part, equal to the id.
        const std::filesystem::path script =
            std::filesystem::temp_directory_path() / ("nuvra-grant-" + std::to_string(getpid()) + ".sh");
        std::ofstream(script) << "set -- " << command.substr(prefix.size()) << "\n[ $# -eq 1 ] && [ \"$1\" = \"$EXPECTED\" ]\n";
        setenv("EXPECTED", appId, 1);
        EXPECT_EQ(std::system(("sh " + script.string()).c_str()), 0) << command;
        std::filesystem::remove(script);
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/nuvra-pwned"));
    // Outside a sandbox there is nothing to grant.
    if (!std::filesystem::exists("/.flatpak-info") && std::getenv("SNAP") == nullptr) {
        EXPECT_EQ(Permissions::grantCommand(), "");
    }
}

TEST(PermissionsTest, TheRunningProgramPathIsAbsolute) {
    const std::string path = Permissions::runningProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace nuvra::app
