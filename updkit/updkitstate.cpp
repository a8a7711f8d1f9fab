/*
 * Defines the update library's shared variables and their starting values; the host names come
 * from one environment lookup made at load.
 */
#include "updkitstate.h"

#include <cstdlib>

namespace {
std::string serverHostAtLoad() {
    const char* host = std::getenv("UPDKIT_SERVER_HOST");
    // A variable that is set but empty counts as not set.
    return host && *host ? std::string(host) : std::string(defaultUpdateServerHost);
}
} // namespace

// Defined in one unit so that they are constructed in this order.
std::string productVersion;
std::string productInternalName;
std::string updateStatus;
std::string updateServerHost = serverHostAtLoad();
// Both port-check hosts copy the value at load; a later change of updateServerHost does not reach
// them.
std::string portCheckHost9111 = updateServerHost;
std::string portCheckHost10000 = updateServerHost;
TUpdateClient theUpdateClient;
TDownloadClient theDownloadClient;
std::list<std::string> installFileList;
int updateServerPort = 9112;
int connectionMode = 1;
int progressTotalSteps = 101;
int silentMode = 0;
int downloadSilent = 0;
QProgressDialog* progressDialog = nullptr;
std::atomic<int> installDone{0};

UpdkitTimings& updkitTimings() {
    static UpdkitTimings timings;
    return timings;
}
