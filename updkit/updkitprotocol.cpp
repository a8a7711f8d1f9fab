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
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
// 0, or the system's error number.
int writeAll(int fd, const std::string& bytes) {
    constexpr std::size_t piece = 4 << 20;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t begin = done;
        const std::size_t end = std::min(begin + piece, bytes.size());
        while (done < end) {
            ssize_t r = ::write(fd, bytes.data() + done, end - done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return errno;
            if (r == 0)
                return EIO;
            done += static_cast<std::size_t>(r);
        }
        // Only a start: whether it worked, the flush tells.
        ::sync_file_range(fd, static_cast<off_t>(begin), static_cast<off_t>(done - begin),
                          SYNC_FILE_RANGE_WRITE);
    }
    return 0;
}

std::string systemReason(int error) {
    char buffer[256];
    // The GNU strerror_r: thread-safe, and it may hand back a text of its own.
    return ::strerror_r(error, buffer, sizeof buffer);
}

void reportWriteFailure(const char* path, int error) {
    const std::string reason = systemReason(error);
    // Written in silent mode too, where no box tells the reason.
    std::cout << "\nwrite error: " << path << ": " << reason << "\n" << std::flush;
    if (downloadSilent)
        return;
    showUpdkitBox(ANotifier::Icon::Critical,
                  QStringLiteral("Die Datei '") + QString::fromLocal8Bit(path) +
                      QStringLiteral("' konnte nicht geschrieben werden!\n\n"
                                     "Bitte stellen Sie sicher, dass sie über ausreichende\n"
                                     "Berechtigungen verfügen (mind. Hauptbenutzer).\n\n"
                                     "Bei Problemen wenden Sie sich an den Produktsupport\n(") +
                      QString::fromLatin1(supportPageAddress) + QStringLiteral(").") +
                      QStringLiteral("\n\n") + QString::fromLocal8Bit(reason.c_str()));
}

// A file being written is held under flock until it has been renamed into place, so a name of
// this pattern that nobody holds was left by a writer that died.
constexpr char tempPattern[] = ".updkit-XXXXXX";

bool isTempName(const char* name) {
    constexpr std::size_t prefix = sizeof tempPattern - 7;
    return std::strlen(name) == sizeof tempPattern - 1 &&
           std::strncmp(name, tempPattern, prefix) == 0;
}

void removeStaleTemps(const std::string& folder) {
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR* list = ::fdopendir(dir);
    if (!list) {
        ::close(dir);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(list))
        if (isTempName(entry->d_name))
            names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The name must still be the file that was locked: another cleaner may have removed it
        // and a writer taken the name again meanwhile.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            S_ISREG(held.st_mode) &&
            ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(list);
}

// A new temporary file in folder, locked; -1 with errno set when none could be made.
int createLockedTemp(const std::string& folder, std::string& temp) {
    for (;;) {
        temp = folder + tempPattern;
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        // The wait for a cleaner's lock may be cut short by a signal; that is no failure.
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat st {};
        if (locked != 0 || ::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = error;
            return -1;
        }
        // Taken away by a cleaner before the lock was held: a fresh name.
        if (st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
}

// A replaced file keeps its permissions (a program stays executable), also when its name is a
// link to it; a new one gets what an ordinary create would give it. Through a link only the
// permission bits are taken: a link may point at any file, and set-id bits that came from the
// file someone else's link chose are not given to a downloaded one.
mode_t permissionsFor(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    return 0666 & ~currentUmask();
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
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    removeStaleTemps(folder);
    std::string temp;
    const int fd = createLockedTemp(folder, temp);
    if (fd < 0) {
        reportWriteFailure(path, errno);
        return 0;
    }
    // The mode only once the data is complete: a file left by a crash never looks like a
    // finished program. The lock is held until the file has its name.
    int error = writeAll(fd, bytes);
    if (!error && ::fchmod(fd, permissionsFor(path)) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error && ::rename(temp.c_str(), path) != 0)
        error = errno;
    if (error)
        ::unlink(temp.c_str());
    // The flush has told every write error a close could still report.
    ::close(fd);
    if (error) {
        reportWriteFailure(path, error);
        return 0;
    }
    return 1;
}

int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : ::fsync(fd) == 0 ? 0 : errno;
    if (fd >= 0)
        ::close(fd);
    // A file system that cannot flush a folder has nothing of it to lose.
    if (error == EINVAL)
        error = 0;
    if (error)
        std::cout << "\nwrite error: " << folder << ": " << systemReason(error) << "\n"
                  << std::flush;
    return error;
}
