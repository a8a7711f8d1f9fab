// main() of the update library's check tests: the process runs in network and mount namespaces
// of its own (the update server's ports are fixed, and a read-only folder needs a mount), with
// an offscreen QApplication around the GoogleTest run. Without the privilege for namespaces
// the tests fail, saying what is missing (see namespaceProblem).
#include "namespacetestmain.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Empty once the process is in its namespaces, else what is missing.
std::string problem = "the namespaces were not entered";

bool writeText(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string failed(const std::string& step) {
    return step + " failed: " + std::strerror(errno);
}

std::string enterNamespaces() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        const std::string privileged = failed("unshare --net --mount");
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
            return "needs root or unprivileged user namespaces: " + privileged + ", " +
                   failed("unshare --user --net --mount");
        if (!writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return failed("mapping the user into its namespace");
    }
    // Mounts made by the tests stay inside.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string result;
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        result = failed("reading the loopback interface");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            result = failed("bringing loopback up");
    }
    if (fd >= 0)
        ::close(fd);
    return result;
}

} // namespace

const std::string& namespaceProblem() {
    return problem;
}

bool makeReadOnly(const std::string& dir) {
    return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool mountSmallTmpfs(const std::string& dir, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

int main(int argc, char** argv) {
    // Before any thread exists: a process with threads cannot change its mount namespace.
    problem = enterNamespaces();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
