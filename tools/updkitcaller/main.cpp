// The launcher's side of the update library: loads libupdkit.so, runs checkVeskor for a
// product file on the GUI thread of a Qt application and prints what it answered.
//
//   updkit-caller [--silent] [--intern] [--library PATH] PRODUCT
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

using CheckVeskor = int (*)(int, int, const char*, const char**, const char**, const char**);

int usage() {
    std::fprintf(stderr, "usage: updkit-caller [--silent] [--intern] [--library PATH] PRODUCT\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int silent = 0;
    int intern = 0;
    std::string library = UPDKIT_DEFAULT_LIBRARY;
    const char* product = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--silent") == 0)
            silent = 1;
        else if (std::strcmp(argv[i], "--intern") == 0)
            intern = 1;
        else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc)
            library = argv[++i];
        else if (!product && argv[i][0] != '-')
            product = argv[i];
        else
            return usage();
    }
    if (!product)
        return usage();

    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "updkit-caller: %s\n", ::dlerror());
        return 1;
    }
    auto checkVeskor = reinterpret_cast<CheckVeskor>(::dlsym(handle, "checkVeskor"));
    if (!checkVeskor) {
        std::fprintf(stderr, "updkit-caller: no checkVeskor in %s\n", library.c_str());
        return 1;
    }
    const char* status = "";
    const char* portalServer = "";
    const char* startPage = "";
    const int result = checkVeskor(silent, intern, product, &status, &portalServer, &startPage);
    std::printf("result: %d\nstatus: %s\nportal server: %s\nstart page: %s\n", result, status,
                portalServer, startPage);
    std::fflush(stdout);
    // The strings belong to the library: it stays loaded until they have been printed.
    ::dlclose(handle);
    return 0;
}
