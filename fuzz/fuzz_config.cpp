// Reads arbitrary bytes as a configuration file, writes it out and reads it back.
#include "tconfigparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
// The files of one fuzzer process, removed when it ends.
struct WorkFiles {
    WorkFiles() {
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string stem = base + "/fuzz_config." + std::to_string(getpid());
        input = stem + ".in";
        first = stem + ".first";
        second = stem + ".second";
    }
    ~WorkFiles() {
        for (const std::string* name : {&input, &first, &second})
            std::remove(name->c_str());
    }
    std::string input, first, second;
} files;

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> everything(TConfigParser& parser) {
    std::map<std::string, std::string> all;
    parser.getAllValues("", all);
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::ofstream(files.input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

    // Quotes removed on reading can bare blanks at the ends of a value, which a second reading
    // trims, so only content read as it stands must survive unchanged.
    const int removeQuotes = data[0] & 1;
    TConfigParser parser;
    parser.readConfigFile(files.input, removeQuotes);
    std::string value;
    parser.getValue("InternetShortcut", "url", 0, value);
    std::remove(files.first.c_str());
    std::remove(files.second.c_str());
    if (parser.writeConfigFile(files.first) != 1)
        std::abort();

    TConfigParser again;
    if (again.readConfigFile(files.first, 0) != 1 || again.writeConfigFile(files.second) != 1)
        std::abort();
    if (removeQuotes == 0 && (everything(again) != everything(parser) ||
                              readFile(files.first) != readFile(files.second)))
        std::abort();
    return 0;
}
