// The client library stays mapped once a host has loaded it: a product-link call that was let go
// (the update library's getImage cannot be interrupted) goes on in the client library's code
// whenever it returns, also after its host has unloaded the library. The host loads the library
// as the launcher does, by its path, takes an exported entry point, closes the library again and
// then still runs the entry point's code (stopFAI, harmless when no client runs). The host runs
// in a child process, since calling code that is gone ends it with a crash.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Reports each step of the host as it happens, so that a crash shows how far it came; the
// child's exit status says whether it lived on.
void host(int report) {
    auto step = [report](const std::string& text) {
        ssize_t ignored = ::write(report, (text + "|").data(), text.size() + 1);
        (void)ignored;
    };
    void* library = ::dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        step(std::string("loading failed: ") + ::dlerror());
        return;
    }
    auto stop = reinterpret_cast<void (*)()>(::dlsym(library, "stopFAI"));
    if (!stop || !::dlsym(library, "startFAI")) {
        step("the entry points not found");
        return;
    }
    ::dlclose(library);
    step(::dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) ? "still loaded"
                                                                        : "unloaded");
    Dl_info where{};
    step(::dladdr(reinterpret_cast<void*>(stop), &where) != 0 && where.dli_fname != nullptr &&
                 std::strcmp(where.dli_fname, WEBDESK_LIBRARY) == 0
             ? "code in place"
             : "code gone");
    stop();
    step("its code ran");
}

TEST(WebdeskUnload, TheLibraryStaysMappedAndRunsAfterItsHostClosedIt) {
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
    EXPECT_EQ(steps + ending, "still loaded|code in place|its code ran|exit 0");
}

} // namespace
