/*
 * Puts four C library calls behind definitions of the same names, each of which looks up the real
 * function once and asks the live recorder, if there is one. Flushes and blocking locks ask before
 * the real call and may fail without reaching it; a rename is reported afterwards, and only if it
 * succeeded. The recorder is found through one atomic pointer, while its list and pending failures
 * are kept under its mutex.
 */
#include "syncrecorder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::atomic<SyncRecorder*> current{nullptr};

// RTLD_NEXT searches the objects after this one; an ordinary lookup could find the definitions
// below and recurse without end.
template <typename Function> Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

std::string pathOf(int fd) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    // readlink writes no terminating null, so the length it returns has to bound the string.
    return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

int flushThrough(int (*call)(int), int fd) {
    if (SyncRecorder* recorder = current.load()) {
        if (const int error = recorder->flushed(fd)) {
            errno = error;
            return -1;
        }
    }
    return call(fd);
}

} // namespace

// Keep one recorder at a time: a second would take the pointer over, and the end of either clears
// it.
SyncRecorder::SyncRecorder() {
    current = this;
}

SyncRecorder::~SyncRecorder() {
    current = nullptr;
}

SyncRecorder* SyncRecorder::active() {
    return current.load();
}

std::vector<SyncRecorder::Call> SyncRecorder::calls() const {
    std::lock_guard lock(mutex);
    return recorded;
}

void SyncRecorder::failFolderFlush(int error) {
    std::lock_guard lock(mutex);
    folderError = error;
}

void SyncRecorder::failFileFlush(int error) {
    std::lock_guard lock(mutex);
    fileError = error;
}

void SyncRecorder::interruptLocks(int times) {
    std::lock_guard lock(mutex);
    interruptions = times;
}

int SyncRecorder::flushed(int fd) {
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    std::lock_guard lock(mutex);
    recorded.push_back({"flush", pathOf(fd), {}, folder});
    int& error = folder ? folderError : fileError;
    // One failure is used up by one flush of its kind; a pending folder error outlasts file
    // flushes.
    return std::exchange(error, 0);
}

void SyncRecorder::renamed(const char* from, const char* to) {
    std::lock_guard lock(mutex);
    recorded.push_back({"rename", to, from, false});
}

bool SyncRecorder::locking(int fd) {
    std::string path = pathOf(fd);
    std::lock_guard lock(mutex);
    // Interrupted attempts are recorded too: after interruptLocks(2), a caller that retries until
    // it succeeds leaves three entries.
    recorded.push_back({"lock", std::move(path), {}, false});
    if (interruptions == 0)
        return false;
    --interruptions;
    return true;
}

extern "C" int fsync(int fd) {
    static const auto call = real<int (*)(int)>("fsync");
    return flushThrough(call, fd);
}

extern "C" int fdatasync(int fd) {
    static const auto call = real<int (*)(int)>("fdatasync");
    return flushThrough(call, fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    const int result = call(from, to);
    if (result == 0)
        if (SyncRecorder* recorder = SyncRecorder::active())
            recorder->renamed(from, to);
    return result;
}

extern "C" int flock(int fd, int operation) noexcept {
    static const auto call = real<int (*)(int, int)>("flock");
    SyncRecorder* recorder = SyncRecorder::active();
    if (recorder && !(operation & LOCK_NB) && recorder->locking(fd)) {
        errno = EINTR;
        return -1;
    }
    return call(fd, operation);
}
