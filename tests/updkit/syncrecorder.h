// The calls that make written files durable, as the program that links syncrecorder.cpp makes
// them: that file gives the program fsync, fdatasync, rename and flock of its own, which pass
// through to the C library's. While a recorder lives, flushes, renames and blocking locks are
// recorded (a flush or lock with the path of its descriptor), and chosen ones fail, as a file
// system or a signal would make them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class SyncRecorder {
public:
    struct Call {
        std::string what; // "flush" (fsync or fdatasync), "rename" or "lock"
        std::string path; // the descriptor's file or folder; a rename's new name as given
        std::string from; // a rename's old name as given
        bool folder = false;
    };

    SyncRecorder();
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;
    ~SyncRecorder();

    std::vector<Call> calls() const;
    // The next flush of a folder, or of a file, fails with error.
    void failFolderFlush(int error);
    void failFileFlush(int error);
    // The next times blocking locks are asked for, each fails with EINTR.
    void interruptLocks(int times);

    // For the interposed calls: the recorder alive, or nullptr.
    static SyncRecorder* active();
    int flushed(int fd); // 0, or the error the flush is to fail with
    void renamed(const char* from, const char* to);
    bool locking(int fd); // true: the lock is to fail with EINTR

private:
    mutable std::mutex mutex;
    std::vector<Call> recorded;
    int folderError = 0;
    int fileError = 0;
    int interruptions = 0;
};
