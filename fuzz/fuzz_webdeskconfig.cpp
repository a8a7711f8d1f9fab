// Feeds an arbitrary file as config.xml to the client's settings: it is read or refused with a
// reason, the two settings the client uses come out of whatever was read, and a document that
// was read is written and read back with the same settings.
#include "twebdeskconfig.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

char directory[] = "/tmp/fuzz-webdeskconfig-XXXXXX";
std::string input;
std::string output;

void removeDirectory() {
    ::unlink(input.c_str());
    ::unlink(output.c_str());
    ::rmdir(directory);
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::mkdtemp(directory) == nullptr)
        std::abort();
    input = std::string(directory) + "/config.xml";
    output = std::string(directory) + "/written.xml";
    std::atexit(removeDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);

    TWebDeskConfig config;
    QString errorText;
    const int read = config.readConfigFile(QString::fromStdString(input), errorText);
    if (read == 0 && errorText != TWebDeskConfig::invalidFormatText)
        fail("readConfigFile: a refused file without the format reason");
    const QString readerName = config.getReaderName();
    const int maxTabs = config.getMaxTabs();
    if (read == 0)
        return 0;
    // A document whose serialisation would not read back is refused, and nothing is written.
    ::unlink(output.c_str());
    if (config.writeConfigFile(QString::fromStdString(output)) != 1) {
        if (::access(output.c_str(), F_OK) == 0)
            fail("a refused write left a file");
        return 0;
    }
    TWebDeskConfig again;
    if (again.readConfigFile(QString::fromStdString(output), errorText) != 1)
        fail("a written config.xml does not read back");
    if (again.getReaderName() != readerName || again.getMaxTabs() != maxTabs)
        fail("a written config.xml reads back with other settings");
    config.setReaderName(QStringLiteral("Reader 0"));
    return 0;
}
