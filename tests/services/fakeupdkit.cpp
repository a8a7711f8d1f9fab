// A stand-in for the update library's getImage, answering from a script so that the
// product-link thread's tests can play every kind of answer without an update server.
//
// FAKE_UPDKIT_SCRIPT names the script, one answer per call:
//   <result> <lastId> <seconds> <url> <data>   url "-" is empty; data "-" empty, "file:PATH"
//                                              the bytes of that file, anything else as it is
//   keep                                       result 1, outputs unchanged (an answer that
//                                              is not XML)
// A call beyond the script fails with result 0 and leaves the outputs alone.
// FAKE_UPDKIT_LOG collects one line per call: the lastId the caller passed. Its length also
// tells the fake which call this is, so every test starts afresh with a log of its own.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(const char* path) {
    std::vector<std::string> out;
    if (!path)
        return out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int getImage(int* lastId, std::string* imageUrl,
                                                               int* seconds, std::string* data) {
    const char* logPath = std::getenv("FAKE_UPDKIT_LOG");
    const std::size_t call = lines(logPath).size();
    if (logPath)
        std::ofstream(logPath, std::ios::app) << *lastId << "\n";
    const std::vector<std::string> script = lines(std::getenv("FAKE_UPDKIT_SCRIPT"));
    if (call >= script.size())
        return 0;
    if (script[call] == "keep")
        return 1;
    std::istringstream answer(script[call]);
    int result = 0;
    std::string url, bytes;
    answer >> result >> *lastId >> *seconds >> url >> bytes;
    *imageUrl = url == "-" ? "" : url;
    if (bytes == "-") {
        data->clear();
    } else if (bytes.rfind("file:", 0) == 0) {
        std::ifstream in(bytes.substr(5), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        *data = s.str();
    } else {
        *data = bytes;
    }
    return result;
}
