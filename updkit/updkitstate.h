// The update library's state, shared by its exports: one instance of each, living from load to
// unload.
#pragma once

#include <atomic>
#include <list>
#include <string>

#include "tdownloadclient.h"
#include "tupdateclient.h"

class QProgressDialog;

extern std::string productVersion;
extern std::string productInternalName;
extern std::string updateStatus;
// Read once at load: the built-in name, or UPDKIT_SERVER_HOST when it is set.
extern std::string updateServerHost;
extern std::string portCheckHost9111;
extern std::string portCheckHost10000;
extern TUpdateClient theUpdateClient;
extern TDownloadClient theDownloadClient;
extern std::list<std::string> installFileList;
extern int updateServerPort;
extern int connectionMode;
extern int progressTotalSteps;
extern int silentMode;
extern int downloadSilent;
extern QProgressDialog* progressDialog;
extern std::atomic<int> installDone;

// The host every setting starts from when UPDKIT_SERVER_HOST is not set.
inline constexpr char defaultUpdateServerHost[] = "update.webdesk.example";

// Waits that tests shorten; set them before a request starts.
struct UpdkitTimings {
    std::atomic<int> replyTimeoutMs{240000}; // each wait for more of a reply
};
UpdkitTimings& updkitTimings();
