// The client library as the launcher sees it: two exported names, and an event loop that
// stopFAI and SIGINT end. Each run of the client happens in a child process, because startFAI
// makes the calling process's one application object.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

void offscreen() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

// A fresh working folder without config.xml: the client starts into its error page. The
// translations are there, so no box stops the start before the loop runs.
std::string freshFolder() {
    char pattern[] = "/tmp/webdeskentry.XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return "/tmp";
    for (const char* name : {"fai_eng.qm", "fai_deu.qm"})
        std::filesystem::copy_file(std::filesystem::path(TRANSLATIONS_DIR) / name,
                                   std::filesystem::path(folder) / name);
    return folder;
}

// Waits for the child; its exit status, 128 + signal, or -1 when it outlived the deadline
// (it is then killed).
int waitForChild(pid_t pid, std::chrono::seconds deadline, const std::function<void()>& poke = {}) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (poke)
            poke();
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Whether the process has a handler for SIGINT, from the kernel's view of it.
bool catchesSigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    return false;
}

TEST(WebDeskLibrary, ExportsOnlyTheTwoEntryPoints) {
    void* library = dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "startFAI"), nullptr);
    EXPECT_NE(dlsym(library, "stopFAI"), nullptr);

    FILE* nm = popen("nm -D --defined-only " WEBDESK_LIBRARY, "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[4096];
    while (fgets(line, sizeof line, nm)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name))
            continue;
        // A lower-case type is a local symbol that the dynamic table lists but no caller can
        // bind to (the sanitizer build keeps the standard library's hidden data there).
        const bool local = std::islower(static_cast<unsigned char>(type[0])) && type != "u" &&
                           type != "v" && type != "w";
        // Constants of the standard library's own namespace (std::piecewise_construct in the
        // sanitizer build) slip past the linker map; they are data nobody calls.
        const bool standardConstant = name.rfind("_ZSt", 0) == 0 && (type == "u" || type == "R");
        if (!local && !standardConstant)
            names.insert(name);
    }
    EXPECT_EQ(pclose(nm), 0);
    EXPECT_EQ(names, (std::set<std::string>{"startFAI", "stopFAI"}));
}

TEST(WebDeskLibrary, StopFAIEndsTheEventLoop) {
    offscreen();
    const std::string folder = freshFolder();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(3);
        void* library = dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            _exit(4);
        auto start = reinterpret_cast<void (*)(int, char**)>(dlsym(library, "startFAI"));
        auto stop = reinterpret_cast<void (*)()>(dlsym(library, "stopFAI"));
        stop();                          // before the client runs: nothing to end
        if (prctl(PR_GET_DUMPABLE) == 0) // the test's own process writes core files
            _exit(6);
        std::atomic<bool> returned{false};
        // Until the loop runs stopFAI has nothing to end, so it is asked again until it has.
        std::thread stopper([&] {
            while (!returned) {
                stop();
                std::this_thread::sleep_for(20ms);
            }
        });
        // Fewer entries than the four the launcher passes: the missing ones count as empty.
        char program[] = "webdesk";
        char* argv[] = {program, nullptr};
        start(1, argv);
        returned = true;
        stopper.join();
        stop(); // after the client ended: nothing to end
        // The client held secrets: the process stays one that writes no core file.
        _exit(prctl(PR_GET_DUMPABLE) == 0 ? 0 : 7);
    }
    EXPECT_EQ(waitForChild(pid, 90s), 0);
    std::filesystem::remove_all(folder);
}

TEST(WebDeskLauncher, SigintEndsTheEventLoop) {
    offscreen();
    const std::string folder = freshFolder();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(3);
        execl(LAUNCHER, LAUNCHER, "launch", "localhost:9111", "", static_cast<char*>(nullptr));
        _exit(5);
    }
    // The web engine resets every signal to its default while the window is built; the client's
    // own handler comes after that, and only then is the signal sent, once: the client puts the
    // default back as it ends, and a second signal could find it between the look and the send.
    bool sent = false;
    EXPECT_EQ(waitForChild(pid, 90s,
                           [pid, &sent] {
                               if (!sent && catchesSigint(pid))
                                   sent = kill(pid, SIGINT) == 0;
                           }),
              0);
    std::filesystem::remove_all(folder);
}

} // namespace
