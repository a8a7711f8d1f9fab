// Feeds an arbitrary file as a ".url" favourite to the reading the favourites window does on a
// click: the file through the sectioned-configuration reader with quotes removed, then the
// shortcut's address or the base address. An address found lies within one line of the file
// and keeps no line end (a lone carriage return inside a line is the line's own byte).
#include "tconfigparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
struct WorkFile {
    WorkFile() {
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        name = base + "/fuzz_urlfavourite." + std::to_string(getpid()) + ".url";
    }
    ~WorkFile() { std::remove(name.c_str()); }
    std::string name;
} file;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(file.name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    TConfigParser reader;
    std::string address;
    if (reader.readConfigFile(file.name, 1) &&
        (reader.getValue("InternetShortcut", "URL", address) ||
         reader.getValue("DEFAULT", "BASEURL", address))) {
        if (address.size() > size || address.find('\n') != std::string::npos ||
            (!address.empty() && address.back() == '\r')) {
            std::fprintf(stderr, "an address that is not one line of the file\n");
            std::abort();
        }
    }
    reader.clear();
    return 0;
}
