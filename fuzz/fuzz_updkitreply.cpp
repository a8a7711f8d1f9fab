// Feeds an arbitrary HTTP message as the update server's reply to the reading the five requests
// share (the body of the message and its fields, which must be what a reading of the whole body
// as XML gives, or empty for a body beyond the bounds of the document guard), then to what each
// reply's fields go on to: the file list of a version reply, the Base64 of a download written to a
// file, and the image reply's Base64. A download whose text does not decode leaves the file as it
// was and no temporary file behind; one that decodes leaves exactly the decoded bytes.
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "pxxmlguard.h"
#include "tdownloadclient.h"
#include "thttpanalyzer.h"
#include "treplydocument.h"
#include "tupdateclient.h"
#include "updkitprotocol.h"

#include <QDomDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

char directory[] = "/tmp/fuzz-updkitreply-XXXXXX";
std::string target;

void removeDirectory() {
    ::unlink(target.c_str());
    ::rmdir(directory);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int entriesInDirectory() {
    DIR* dir = ::opendir(directory);
    if (dir == nullptr)
        std::abort();
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
    ::closedir(dir);
    return count;
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void checkFileList(const std::string& files) {
    TUpdateClient update;
    TDownloadClient download;
    const int rc = update.fillFileList(files, &download);
    std::list<std::string> list;
    download.getFileList(list);
    std::string joined;
    for (const std::string& name : list)
        joined += (joined.empty() && &name == &list.front() ? "" : ",") + name;
    const bool endsWithName = !files.empty() && files.back() != ',';
    if (rc != (endsWithName ? 1 : 0))
        fail("fillFileList: wrong result");
    // The names joined again give the text back, less a trailing comma.
    if (joined != (endsWithName || files.empty() ? files : files.substr(0, files.size() - 1)))
        fail("fillFileList: the names do not give the text back");
}

void checkDownload(const std::string& data) {
    static const std::string before = "the file as it was";
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << before;
    }
    std::string expected;
    const int decodes = decodeBase64Lines(expected, data);
    const int rc = writeDownloadedFile(data, target.c_str());
    if (rc != decodes)
        fail("writeDownloadedFile: result differs from the decode");
    if (readFile(target) != (rc == 1 ? expected : before))
        fail("writeDownloadedFile: wrong file content");
    if (entriesInDirectory() != 1)
        fail("writeDownloadedFile: a temporary file was left behind");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::mkdtemp(directory) == nullptr)
        std::abort();
    target = std::string(directory) + "/download.bin";
    std::atexit(removeDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    THTTPAnalyzer analyzer;
    std::string firstLine;
    THTTPAnalyzer::HeaderMap headers;
    std::string body;
    analyzer.parseHTTP(message, firstLine, headers, body);
    const TReplyDocument reply(body);
    QDomDocument whole;
    const bool isXml = xmlWithinBounds(body) && whole.setContent(stringToQString(body));
    auto field = [&](const char* name) {
        const std::string value = reply.field(name);
        const std::string expected =
            isXml ? qstringToString(whole.documentElement().namedItem(name).toElement().text())
                  : std::string();
        if (value != expected)
            fail("TReplyDocument: a field differs from a reading of the whole body");
        return value;
    };
    for (const char* name : {"timestamp", "download", "message", "product", "portalserver",
                             "startpage", "filename", "imageurl", "imageid", "seconds"})
        stringToInt(field(name));
    checkFileList(field("files"));
    const std::string base64 = field("data");
    std::string image;
    decodeBase64Lines(image, base64);
    if (base64.size() < 65536)
        checkDownload(base64);
    return 0;
}
