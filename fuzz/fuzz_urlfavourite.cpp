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
#include <string_view>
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

// True when address occurs in the file without crossing a line end: no line feed inside, and
// a carriage return it ends with is not the one of a CR LF (a quoted value may end in a CR
// that is the line's own byte).
bool withinOneLine(std::string_view content, const std::string& address) {
    if (address.find('\n') != std::string::npos)
        return false;
    const bool endsInReturn = !address.empty() && address.back() == '\r';
    for (std::size_t at = content.find(address); at != std::string_view::npos;
         at = content.find(address, at + 1)) {
        const std::size_t after = at + address.size();
        if (!endsInReturn || (after < content.size() && content[after] != '\n'))
            return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(file.name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    TConfigParser reader;
    std::string address;
    if (reader.readConfigFile(file.name, 1) &&
        (reader.getValue("InternetShortcut", "URL", address) ||
         reader.getValue("DEFAULT", "BASEURL", address))) {
        if (!withinOneLine(std::string_view(reinterpret_cast<const char*>(data), size), address)) {
            std::fprintf(stderr, "an address that is not one line of the file\n");
            std::abort();
        }
    }
    reader.clear();
    return 0;
}
