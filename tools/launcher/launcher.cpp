// Starts the client: loads the client library, looks up its entry point by name and runs it
// with the launch argument, the portal server (host:port) and the start page.
//
// Usage: webdesk-launcher [launch-argument [host:port [start-page]]]
// WEBDESK_LIBRARY names another library file than the one built beside this program.
// Only the road's build of this program (webdesk-launcher-road, WEBDESK_ROAD_HOOK) reads
// WEBDESK_ROAD_SCRIPT: a module with a scripted user (tools/road) that is loaded first; the
// program's exit status is then the road's outcome. The client's own launcher loads no module
// that its environment names.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const char* path = std::getenv("WEBDESK_LIBRARY");
    if (!path || !*path)
        path = WEBDESK_LIBRARY_PATH;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "webdesk-launcher: %s\n", dlerror());
        return 2;
    }
    using StartFunction = void (*)(int, char**);
    auto start = reinterpret_cast<StartFunction>(dlsym(library, "startFAI"));
    if (!start) {
        std::fprintf(stderr, "webdesk-launcher: no startFAI in %s\n", path);
        return 2;
    }
#ifdef WEBDESK_ROAD_HOOK
    void* road = nullptr;
    if (const char* script = std::getenv("WEBDESK_ROAD_SCRIPT"); script && *script) {
        road = dlopen(script, RTLD_NOW | RTLD_LOCAL);
        if (!road) {
            std::fprintf(stderr, "webdesk-launcher: %s\n", dlerror());
            return 2;
        }
    }
#endif
    // The library reads four entries; the ones not given are empty.
    std::vector<char*> arguments(argv, argv + argc);
    static char empty[] = "";
    while (arguments.size() < 4)
        arguments.push_back(empty);
    arguments.push_back(nullptr);
    start(static_cast<int>(arguments.size() - 1), arguments.data());
#ifdef WEBDESK_ROAD_HOOK
    if (road) {
        auto finished = reinterpret_cast<int (*)()>(dlsym(road, "roadFinished"));
        return finished ? finished() : 2;
    }
#endif
    // The library's threads and Qt's own state go with the process; unloading it first would
    // run its destructors against a library image that is gone.
    return 0;
}
