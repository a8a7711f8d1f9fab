// Installing an accepted update: the downloads under a progress dialog, and the start of the
// update's own batch file.
#pragma once

#include <string>

enum class FailureText { checkVeskor, checkStampora };

struct InstallOutcome {
    int result = 0;
    bool batchSeen = false;       // "updkit_update.bat" was among the names
    bool batchDownloaded = false; // ... and it was written in this call
};

// Sets updateStatus. Must run on the GUI thread when a QApplication exists; the downloads then
// run on a worker thread while this waits in a local event loop.
InstallOutcome installUpdates(int silent, const std::string& product, FailureText failureText);

// Starts "updkit_update.bat" detached with /bin/sh in the working directory; the pid of the
// shell, or -1 when it was not started.
long startUpdateBatch();

inline constexpr char updateBatchName[] = "updkit_update.bat";
