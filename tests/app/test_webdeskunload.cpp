// The client library unloaded by its host while a product-link call that was let go still runs:
// the update library's getImage cannot be interrupted, and once it returns, its thread goes on
// in the client library's code. So the library must stay mapped once loaded: the host loads it
// as the launcher does, by its path and its exported entry points, and unloads it again; its
// code is still there, and an abandoned call, started as the product-link thread starts it with
// a getImage of the test's own that returns when the test says so, runs to its end. The host
// runs in a child process, since a library whose code is gone ends it with a crash.
#include "productlinkcall.h"
#include "threadcount.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex gate;
std::condition_variable gateChanged;
bool entered = false;
bool released = false;

int heldGetImage(int*, std::string*, int*, std::string*) {
    std::unique_lock<std::mutex> locker(gate);
    entered = true;
    gateChanged.notify_all();
    gateChanged.wait(locker, [] { return released; });
    return 1;
}

// Reports each step of the host as it happens, so that a crash shows how far it came; the
// child's exit status says whether it lived on.
void host(int report) {
    auto step = [report](const std::string& text) {
        ssize_t ignored = ::write(report, (text + "|").data(), text.size() + 1);
        (void)ignored;
    };
    const int threads = threadCount();
    void* library = ::dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        step(std::string("loading failed: ") + ::dlerror());
        return;
    }
    void* entry = ::dlsym(library, "startFAI");
    if (!entry || !::dlsym(library, "stopFAI")) {
        step("the entry points not found");
        return;
    }
    {
        // No update library is loaded under this name: the call holds no reference of its own,
        // so only the client library's own link keeps it mapped.
        std::shared_ptr<ProductLinkCall> call =
            ProductLinkCall::start("libupdkit.so", heldGetImage, {});
        if (!call) {
            step("no call started");
            return;
        }
        std::unique_lock<std::mutex> locker(gate);
        gateChanged.wait(locker, [] { return entered; });
        call->abandon();
    }
    step("abandoned");
    ::dlclose(library);
    step(::dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) ? "still loaded"
                                                                        : "unloaded");
    // The code a thread would go on in is still mapped where it was.
    Dl_info where{};
    step(::dladdr(entry, &where) != 0 && where.dli_fname != nullptr &&
                 std::strcmp(where.dli_fname, WEBDESK_LIBRARY) == 0
             ? "code in place"
             : "code gone");
    {
        std::lock_guard<std::mutex> locker(gate);
        released = true;
    }
    gateChanged.notify_all();
    // The call's thread has run to its end once the process is down to its threads of before.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadCount() != threads && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    step(threadCount() == threads ? "the call ended" : "the call still runs");
}

TEST(WebdeskUnload, AnAbandonedProductLinkCallEndsAfterTheHostUnloadedTheLibrary) {
    int link[2];
    ASSERT_EQ(::pipe(link), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(link[0]);
        host(link[1]);
        ::_exit(0);
    }
    ::close(link[1]);
    std::string steps;
    char block[256];
    for (ssize_t r; (r = ::read(link[0], block, sizeof block)) > 0;)
        steps.append(block, static_cast<std::size_t>(r));
    ::close(link[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string ending = WIFEXITED(status)
                                   ? "exit " + std::to_string(WEXITSTATUS(status))
                                   : "killed by signal " + std::to_string(WTERMSIG(status));
    EXPECT_EQ(steps + ending, "abandoned|still loaded|code in place|the call ended|exit 0");
}

} // namespace
