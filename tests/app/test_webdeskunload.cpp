// The client library unloaded by its host while a product-link call that was let go still runs:
// the update library's getImage cannot be interrupted, and once it returns, its thread goes on
// in the client library's code. The call is started as the product-link thread starts it, with
// a getImage of the test's own that returns when the test says so. The host runs in a child
// process, since a library whose code is gone ends it with a crash.
#include "productlinkcall.h"
#include "threadcount.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// The address of the first function of the loaded library whose demangled name starts with
// prefix. The library exports only its entry points, so its hidden functions are found in the
// file's own symbol table.
void* hiddenFunction(void* library, const std::string& prefix) {
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return nullptr;
    const int fd = ::open(map->l_name, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return nullptr;
    void* image = ::mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (image == MAP_FAILED)
        return nullptr;
    const auto* bytes = static_cast<const char*>(image);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    void* found = nullptr;
    for (int s = 0; s < header->e_shnum && found == nullptr; ++s) {
        if (sections[s].sh_type != SHT_SYMTAB)
            continue;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[s].sh_offset);
        const char* names = bytes + sections[sections[s].sh_link].sh_offset;
        const std::size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        for (std::size_t i = 0; i < count && found == nullptr; ++i) {
            if (ELF64_ST_TYPE(symbols[i].st_info) != STT_FUNC || symbols[i].st_value == 0)
                continue;
            int status = 0;
            char* name = abi::__cxa_demangle(names + symbols[i].st_name, nullptr, nullptr, &status);
            // The function itself, not a part the compiler split off nor a lambda of it.
            const std::string text = status == 0 ? name : "";
            if (text.rfind(prefix, 0) == 0 && text.find("[clone") == std::string::npos &&
                text.find("{lambda") == std::string::npos)
                found = reinterpret_cast<void*>(map->l_addr + symbols[i].st_value);
            std::free(name);
        }
    }
    ::munmap(image, info.st_size);
    return found;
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
    using Start = std::shared_ptr<ProductLinkCall> (*)(
        const std::string&, ProductLinkCall::GetImage, const ProductLinkCall::Values&);
    using Abandon = void (*)(ProductLinkCall*);
    auto start = reinterpret_cast<Start>(hiddenFunction(library, "ProductLinkCall::start("));
    auto abandon = reinterpret_cast<Abandon>(hiddenFunction(library, "ProductLinkCall::abandon("));
    if (!start || !abandon) {
        step("the call's functions not found");
        return;
    }
    {
        // No update library is loaded under this name: the call holds no reference of its own.
        std::shared_ptr<ProductLinkCall> call = start("libupdkit.so", heldGetImage, {});
        if (!call) {
            step("no call started");
            return;
        }
        std::unique_lock<std::mutex> locker(gate);
        gateChanged.wait(locker, [] { return entered; });
        abandon(call.get());
    }
    step("abandoned");
    ::dlclose(library);
    step(::dlopen(WEBDESK_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) ? "still loaded"
                                                                        : "unloaded");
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
    EXPECT_EQ(steps + ending, "abandoned|still loaded|the call ended|exit 0");
}

} // namespace
