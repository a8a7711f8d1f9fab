// The library's exported entry points; everything else stays inside the library.
#include "updkitexports.h"
#include "updkitbox.h"
#include "updkitchecks.h"
#include "updkitinstall.h"
#include "updkitstate.h"
#include "updkittoolbox.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>

// Two C entry points check a product file for updates, and a third fetches an image from the
// update server. Both checks pass through guardedCheck, which takes the call guard, turns
// exceptions into a result of 0 and hands out the status text. Inside it, runCheck works in a
// fixed order: package note and version, server settings, port and clock checks for checkVeskor
// alone, version request, installation, and finally checkVeskor's configuration request. The steps
// share the two clients and updateStatus, which is why the guard covers getImage as well.
#define UPDKIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One export call at a time: the installation waits in an event loop, from which the caller's
// own events could call in again.
std::atomic<bool> callRunning{false};
const char kAlreadyRunning[] = "Another update check is running";

// The exchange sets the flag and returns its old value in one step, so of two simultaneous calls
// exactly one sees false and enters. A refused call must leave the flag set when it is destroyed,
// or a third call could get in while the first still runs.
class CallGuard {
public:
    CallGuard() : entered(!callRunning.exchange(true)) {}
    ~CallGuard() {
        if (entered)
            callRunning = false;
    }
    bool entered;
};

// Shown in silent mode too. The parameters come in the order 9112, 9111, 10000 while the text
// lists 9111 first; swapped arguments would still compile and name the wrong port.
void showPortBox(bool ok9112, bool ok9111, bool ok10000) {
    QString text =
        QStringLiteral("Bei der Überprüfung der Umgebung sind Fehler aufgetreten.\n"
                       "Folgende Ports sind anscheinend in Ihrer Firewall nicht freigegeben:\n\n");
    if (!ok9111)
        text += QStringLiteral("Port 9111 (TCP)\t\tzu\t") +
                QString::fromStdString(portCheckHost9111) + "\n";
    if (!ok9112)
        text += QStringLiteral("Port 9112 (TCP)\t\tzu\t ") +
                QString::fromStdString(updateServerHost) + "\n";
    if (!ok10000)
        text += QStringLiteral("Port 10000 (TCP)\tzu\t") +
                QString::fromStdString(portCheckHost10000) + "\n";
    text += QStringLiteral("\nBitte schalten Sie die entsprechenden Ports in Ihrer Firewall "
                           "frei.\nWeitere Informationen finden Sie im Internet unter der "
                           "Adresse\n\n\t") +
            QString::fromLatin1(informationPageAddress) +
            QStringLiteral("\n\nDie Anwendung wird sicherheitshalber beendet.");
    showUpdkitBox(ANotifier::Icon::Critical, text);
}

// An empty server string leaves that line of the box blank, which is how a failed timestamp
// request appears. Like the port box, this one ignores silent mode.
void showClockBox(const std::string& local, const std::string& server) {
    showUpdkitBox(ANotifier::Icon::Critical,
                  QStringLiteral("Bei der Überprüfung der Umgebung sind Fehler aufgetreten.\n"
                                 "Datum und Uhrzeit Ihres PCs stimmen nicht.\n\n"
                                 "Lokaler Zeitstempel:\t") +
                      QString::fromLatin1(local.c_str()) +
                      QStringLiteral("\nServer-Zeitstempel:\t") +
                      QString::fromLatin1(server.c_str()) +
                      QStringLiteral("\n\nBitte stellen Sie Datum und Uhrzeit korrekt ein.\n"
                                     "Weitere Informationen finden Sie im Internet unter der "
                                     "Adresse\n\n\t") +
                      QString::fromLatin1(informationPageAddress) +
                      QStringLiteral("\n\nDie Anwendung wird sicherheitshalber beendet.\n\n"));
}

enum class Caller { veskor, stampora };

// Every return path sets updateStatus first, here or in installUpdates, because guardedCheck hands
// that text out afterwards. A new return has to do the same, or the caller reads the status of an
// earlier call.
int runCheck(Caller caller, int silent, int internFlag, const char* productFile,
             const char** portalServerOut, const char** startPageOut) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::cout << (caller == Caller::veskor ? "checkVeskor\n" : "checkStampora\n")
              << "filename: " << (productFile ? productFile : "") << "\n"
              << std::flush;
    silentMode = silent;
    // A null file name becomes an empty path, so the lookups below always get a valid C string.
    const std::string product = productFile ? productFile : "";

    productInternalName = getInternalname(product.c_str());
    if (productInternalName.empty()) {
        updateStatus = "ungueltiges Produkt (kein InternalName)";
        return 0;
    }
    productVersion = getFileVersion(product.c_str());
    if (productVersion.empty()) {
        updateStatus = "keine Versionsinformationen";
        return 0;
    }
    theUpdateClient.setServer(updateServerHost, updateServerPort, connectionMode);
    theDownloadClient.setServer(updateServerHost, updateServerPort, connectionMode);
    theDownloadClient.setSilent(silentMode);

    if (caller == Caller::veskor) {
        // All three probes run before the test, so one box can name every blocked port instead of
        // one per attempt.
        const bool ok9112 = theUpdateClient.probePort(updateServerHost, 9112, connectionMode);
        const bool ok9111 = theUpdateClient.probePort(portCheckHost9111, 9111, connectionMode);
        const bool ok10000 = theUpdateClient.probePort(portCheckHost10000, 10000, connectionMode);
        if (!ok9112 || !ok9111 || !ok10000) {
            showPortBox(ok9112, ok9111, ok10000);
            updateStatus = "Problems with some TCP ports";
            return 0;
        }
        // Taken before the request, so the time the reply needs counts towards the difference.
        // Timestamps 3599 seconds apart pass, 3600 seconds apart fail.
        const std::string local = getLocalTimestamp();
        std::string server;
        // A reply that is not a 14-digit timestamp is a failed check, not a comparison.
        const bool received = theUpdateClient.getTimestamp(&server) == 1;
        if (!received || !isValidTimestamp(server) || !compareTimestamps(local, server)) {
            showClockBox(local, received ? server : std::string());
            updateStatus = "date/time is incorrect";
            return 0;
        }
    }

    const int code =
        theUpdateClient.checkClientVersion(product, productVersion, &theDownloadClient, silent);
    int result = 0;
    // Keeps its defaults when no installation runs, so the batch step below is then skipped.
    InstallOutcome installed;
    if (code == 2) {
        updateStatus = "Critical update cancelled by user";
        if (!silent)
            showUpdkitBox(ANotifier::Icon::Warning,
                          QStringLiteral("Sie müssen das kritische Update installieren,\nbevor "
                                         "Sie das Programm weiter benutzen können!"));
        return 0;
    }
    if (code == 4) {
        updateStatus = "No info available on server";
        if (!silent)
            showUpdkitBox(ANotifier::Icon::Critical,
                          QStringLiteral("Auf dem Server wurden keine Informationen\nüber die "
                                         "Anwendung gefunden.\n\nBitte versuchen Sie es später "
                                         "erneut\noder wenden Sie sich an den Support\n(") +
                              QString::fromLatin1(supportPageAddress) + QStringLiteral(")."));
        return 0;
    }
    // Codes 2 and 4 have already returned. Acceptance outweighs what is left: code 1 without it
    // gives 1, code 0 without it is an error, and any remaining code with it leads to the
    // installation, whose result is then taken over.
    if (code != 0 && !theDownloadClient.isUpdateAccepted()) {
        updateStatus = "Everything okay";
        result = 1;
    } else if (theDownloadClient.isUpdateAccepted()) {
        installed = installUpdates(silent, product,
                                   caller == Caller::veskor ? FailureText::checkVeskor
                                                            : FailureText::checkStampora);
        result = installed.result;
    } else {
        updateStatus = "An error occurred";
        result = 0;
    }

    // A batch among the update's files ends the check here for both callers with 0, so checkVeskor
    // makes no configuration request in that case.
    if (installed.batchSeen) {
        // Only a batch written in this call is run, never one that was already lying here.
        if (installed.batchDownloaded)
            startUpdateBatch();
        updateStatus = "New UPDKIT version installed";
        return 0;
    }
    // checkStampora passes null for both output pointers, so it has to leave before the request
    // that takes them.
    if (caller == Caller::stampora)
        return result;
    const std::string location = internFlag ? "intern" : "extern";
    // A failed request turns an earlier result of 1 into 0; when it succeeds, the result decided
    // above stands.
    if (!theUpdateClient.getConfigInfo(product, productVersion, location, portalServerOut,
                                       startPageOut)) {
        updateStatus = "No config info available";
        if (!silent)
            showUpdkitBox(ANotifier::Icon::Critical,
                          QStringLiteral("Es konnten keine Konfigurations-Informationen\nvom "
                                         "Server geladen werden.\n\nBitte versuchen Sie es zu "
                                         "einem späteren Zeitpunkt\nerneut oder wenden Sie sich "
                                         "an den Support."));
        return 0;
    }
    return result;
}

int guardedCheck(Caller caller, int silent, int internFlag, const char* productFile,
                 const char** statusOut, const char** portalServerOut, const char** startPageOut) {
    // Held until the function returns, so no other export call can change updateStatus before its
    // pointer is taken below.
    CallGuard guard;
    if (!guard.entered) {
        // A fixed text, because updateStatus belongs to the call that is still running and must
        // not be overwritten from here.
        if (statusOut)
            *statusOut = kAlreadyRunning;
        return 0;
    }
    int result = 0;
    try {
        result = runCheck(caller, silent, internFlag, productFile, portalServerOut, startPageOut);
    } catch (const std::exception& e) {
        updateStatus = "An error occurred";
        result = 0;
    } catch (...) {
        updateStatus = "An error occurred";
        result = 0;
    }
    // The pointer leads into the shared string and holds only until updateStatus next changes,
    // which the next check does. A caller that needs the text for longer has to copy it.
    if (statusOut)
        *statusOut = updateStatus.c_str();
    return result;
}

} // namespace

// The portal and start page pointers are passed on to getConfigInfo alone. A call that ends
// earlier, such as a refused one or one with a blocked port, leaves them as they were, so callers
// should initialise them.
UPDKIT_EXPORT int checkVeskor(int silent, int internFlag, const char* productFile,
                              const char** statusOut, const char** portalServerOut,
                              const char** startPageOut) {
    return guardedCheck(Caller::veskor, silent, internFlag, productFile, statusOut, portalServerOut,
                        startPageOut);
}

UPDKIT_EXPORT int checkStampora(int silent, int internFlag, const char* productFile,
                                const char** statusOut) {
    return guardedCheck(Caller::stampora, silent, internFlag, productFile, statusOut, nullptr,
                        nullptr);
}

UPDKIT_EXPORT int getImage(int* lastId, std::string* imageUrl, int* seconds, std::string* data) {
    // The download client's server is shared with a running check's installation: a call
    // during a check is refused as busy, as a second check is, and leaves its outputs alone.
    CallGuard guard;
    if (!guard.entered)
        return 0;
    try {
        // Set on each call, because an image may be requested before any check has given the
        // client its server.
        theDownloadClient.setServer(updateServerHost, updateServerPort, connectionMode);
        return theDownloadClient.getImage(lastId, imageUrl, seconds, data) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
