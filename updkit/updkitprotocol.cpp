#include "updkitprotocol.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "tconnection.h"
#include "thttpanalyzer.h"
#include "tnettools.h"
#include "updkitbox.h"
#include "updkitstate.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kProlog[] = "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>";

// The creation mask of the process, read without changing it (umask() would, for a moment,
// for every thread).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

// Written in pieces, each sent on its way to the disk as soon as it is written, so that the
// flush that follows finds most of a large file already there instead of all of it still to go.
bool writeAll(int fd, const std::string& bytes) {
    constexpr std::size_t piece = 4 << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t begin = done;
        while (done < bytes.size() && done - begin < piece) {
            ssize_t r = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            done += static_cast<std::size_t>(r);
        }
        // Only a start: whether it worked, the flush tells.
        ::sync_file_range(fd, static_cast<off_t>(begin), static_cast<off_t>(done - begin),
                          SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

void showWriteFailure(const char* path) {
    if (downloadSilent)
        return;
    showUpdkitBox(ANotifier::Icon::Critical,
                  QStringLiteral("Die Datei '") + QString::fromLocal8Bit(path) +
                      QStringLiteral("' konnte nicht geschrieben werden!\n\n"
                                     "Bitte stellen Sie sicher, dass sie über ausreichende\n"
                                     "Berechtigungen verfügen (mind. Hauptbenutzer).\n\n"
                                     "Bei Problemen wenden Sie sich an den Produktsupport\n(") +
                      QString::fromLatin1(supportPageAddress) + QStringLiteral(")."));
}

} // namespace

std::string makeRequestBody(const RequestFields& fields) {
    std::string body = kProlog;
    for (const auto& [name, value] : fields)
        body += "<" + name + ">" + escapeXml(value) + "</" + name + ">";
    body += "</response>";
    return body;
}

std::string makeRequestMessage(const std::string& requestLine, const std::string& body) {
    THTTPAnalyzer::HeaderMap headers;
    headers["Content-type"] = "text/xml";
    headers["Content-length"] = intToString(static_cast<int>(body.size()));
    THTTPAnalyzer analyzer;
    std::string message;
    analyzer.makeHTTP(requestLine, headers, body, message, 0);
    return message;
}

int exchangeRequest(TConnection& conn, const std::string& host, int port, int mode,
                    const std::string& requestLine, const RequestFields& fields, bool traceMessage,
                    std::string& replyBody, std::size_t replyLimit) {
    replyBody.clear();
    if (!conn.connect(host, port, mode, 3)) {
        conn.clear();
        return 0;
    }
    const std::string message = makeRequestMessage(requestLine, makeRequestBody(fields));
    if (traceMessage)
        std::cout << "buffer: " << message << std::flush;
    conn.write(message, 0);

    // Whatever arrived counts, even after a time-out or a read error: the fields then come out
    // empty and each request's own rule decides.
    THTTPAnalyzer analyzer;
    TNetTools tools;
    tools.setMessageLimit(replyLimit);
    std::string buffer;
    int state = 0;
    tools.readUntilStateIs(THTTPAnalyzer::stateComplete, &analyzer, &conn, buffer, state, 0,
                           updkitTimings().replyTimeoutMs.load());
    // The body is the buffer less its head, taken over rather than copied.
    std::string head;
    if (analyzer.getHead(buffer, head)) {
        buffer.erase(0, head.size());
        replyBody = std::move(buffer);
    }
    return 1;
}

std::string calculateMD5Hex(std::string product, std::string version) {
    const std::string text = product + version;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 &&
              EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    return binToHex(std::string(reinterpret_cast<const char*>(digest), length));
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

int writeDownloadedFile(std::string base64, const char* path) {
    std::string bytes;
    const int decoded = decodeBase64Lines(bytes, std::move(base64));
    std::string().swap(base64);
    if (!decoded)
        return 0;
    return writeDownloadedBytes(bytes, path);
}

int writeDownloadedBytes(const std::string& bytes, const char* path) {
    // Written beside the target and renamed over it, so that the target is never half written
    // and a symbolic link in its place is replaced, not followed.
    const std::string target = path;
    const std::size_t slash = target.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                       ".updkit-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        showWriteFailure(path);
        return 0;
    }
    // A replaced file keeps its permissions (a program stays executable); a new one gets what
    // an ordinary create would give it.
    struct stat old {};
    mode_t permissions = ::lstat(path, &old) == 0 && S_ISREG(old.st_mode)
                             ? (old.st_mode & 07777)
                             : (0666 & ~currentUmask());
    bool ok = ::fchmod(fd, permissions) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        showWriteFailure(path);
        return 0;
    }
    return 1;
}
