/*
 * Installs an accepted update into the working directory and can start the batch file that came
 * with it. installUpdates first tests write access, then fetches the file list and has each file
 * downloaded, on a worker thread with a progress dialog when a QApplication exists, otherwise
 * directly. It reports through updateStatus, message boxes and the returned outcome, whose batch
 * fields let the caller decide whether to call startUpdateBatch.
 */
#include "updkitinstall.h"

#include "tprogressanimation.h"
#include "updkitbox.h"
#include "updkitchecks.h"
#include "updkitprotocol.h"
#include "updkitstate.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct DownloadOutcome {
    bool anyFailed = false;
    bool batchSeen = false;
    bool batchDownloaded = false;
};

// A failed file does not stop the loop; the remaining names are still tried. With three names and
// the second failing, two files are written, the folder is still flushed and anyFailed is set.
DownloadOutcome downloadAll(const std::string& product, const std::list<std::string>& names) {
    DownloadOutcome outcome;
    bool anyWritten = false;
    for (const std::string& name : names) {
        std::cout << "\nfilename: " << name << "\n" << std::flush;
        bool ok = false;
        // This may run on the worker thread, where an escaping exception would end the process.
        try {
            ok = theDownloadClient.downloadFile(product, name) == 1;
        } catch (...) {
            ok = false;
        }
        if (!ok)
            outcome.anyFailed = true;
        anyWritten |= ok;
        if (name == updateBatchName) {
            outcome.batchSeen = true;
            outcome.batchDownloaded = ok;
        }
    }
    // Once for the whole update: until then a power cut may still undo its renames.
    if (anyWritten && syncFolder(".") != 0)
        outcome.anyFailed = true;
    return outcome;
}

// The downloads on a worker thread while the GUI thread keeps painting the dialog; the caller
// still sees one blocking call.
DownloadOutcome downloadWithProgress(const std::string& product,
                                     const std::list<std::string>& names) {
    // Without a QApplication, or with only a QCoreApplication, no widget can be shown, so the
    // downloads run on the calling thread.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return downloadAll(product, names);

    // The empty QString leaves out the cancel button, so the user cannot cancel the downloads from
    // the dialog.
    progressDialog = new QProgressDialog(
        QStringLiteral("Programm-Updates werden installiert. Dieser Vorgang kann mehrere Minuten "
                       "dauern..."),
        QString(), 0, progressTotalSteps, nullptr);
    progressDialog->setObjectName(QStringLiteral("Fortschritt"));
    progressDialog->setModal(false);
    progressDialog->setWindowTitle(QString::fromLatin1(updkitCaption));
    progressDialog->show();
    installDone = 0;
    TProgressAnimation animation(progressDialog, progressTotalSteps);
    animation.start();

    QEventLoop loop;
    DownloadOutcome outcome;
    // The worker uses this function's locals by reference, so it must be joined before they go out
    // of scope.
    std::thread worker([&] {
        outcome = downloadAll(product, names);
        // Queued, so the quit runs on the loop's own thread, and one posted before exec has
        // started is still delivered once it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The join also makes the worker's writes to outcome visible here; reading it earlier would be
    // a data race.
    worker.join();

    progressDialog->setValue(progressTotalSteps);
    installDone = 1;
    // The animation was given the dialog pointer, so it is stopped before the dialog is deleted.
    animation.stop();
    delete progressDialog;
    progressDialog = nullptr;
    return outcome;
}

} // namespace

// The result becomes 1 in one case: a silent call without write access for an update that is not
// critical. Every other path keeps 0, the successful installation included.
InstallOutcome installUpdates(int silent, const std::string& product, FailureText failureText) {
    InstallOutcome outcome;
    auto showFailure = [&] {
        if (silent)
            return;
        showUpdkitBox(
            ANotifier::Icon::Critical,
            failureText == FailureText::checkVeskor
                ? QStringLiteral("Das automatische Update ist fehlgeschlagen. Bitte versuchen Sie "
                                 "es später erneut oder laden Sie eine\nneue Programmversion "
                                 "von ") +
                      QString::fromLatin1(downloadPageAddress) + QStringLiteral(" herunter.")
                : QStringLiteral("Das automatische Update ist fehlgeschlagen."));
    };

    if (!isCurrentDirWritable()) {
        if (silent) {
            // A critical update breaks the silence: the box appears although the call is silent,
            // and the result stays 0.
            if (theUpdateClient.isCritical()) {
                showUpdkitBox(ANotifier::Icon::Critical,
                              QStringLiteral("Das automatische Update ist wegen unzureichender "
                                             "Berechtigungen fehlgeschlagen.\nBitte setzen Sie "
                                             "sich mit Ihrem Administrator in Verbindung."));
                updateStatus = "Error installing new version";
                return outcome;
            }
            updateStatus =
                "Could not install new version because we are silent and have no write access";
            outcome.result = 1;
            return outcome;
        }
        updateStatus = "Error installing new version";
        showFailure();
        return outcome;
    }

    theDownloadClient.getFileList(installFileList);
    const DownloadOutcome downloads = downloadWithProgress(product, installFileList);
    // Copied before the failure test, so the caller learns about the batch even when another file
    // failed.
    outcome.batchSeen = downloads.batchSeen;
    outcome.batchDownloaded = downloads.batchDownloaded;
    if (downloads.anyFailed) {
        updateStatus = "Error installing new version";
        showFailure();
        return outcome;
    }
    updateStatus = "New version installed";
    if (!silent)
        showUpdkitBox(ANotifier::Icon::Information,
                      QStringLiteral("Die Updates wurden erfolgreich installiert."));
    return outcome;
}

long startUpdateBatch() {
    FILE* batch = std::fopen(updateBatchName, "r");
    if (!batch)
        return -1;
    std::fclose(batch);
    std::cout << "\nUPDKIT update available\n\n" << std::flush;

    // Started through an intermediate child that ends at once, so the shell belongs to no one
    // here and never becomes a zombie of the caller.
    int link[2];
    // The pipe carries the shell's pid back, since the caller's own fork returns only the
    // intermediate child's. Close-on-exec keeps the batch from inheriting its ends.
    if (::pipe2(link, O_CLOEXEC) != 0)
        return -1;
    pid_t middle = ::fork();
    if (middle < 0) {
        ::close(link[0]);
        ::close(link[1]);
        return -1;
    }
    if (middle == 0) {
        ::setsid();
        pid_t shell = ::fork();
        if (shell == 0) {
            int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(null, fd);
            // If descriptor 0 was closed, open may return 0 itself; closing it then would take
            // away the standard input just set up.
            if (null > 2)
                ::close(null);
            ::execl("/bin/sh", "sh", updateBatchName, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A failed second fork sends -1 the same way, which the parent then returns.
        ssize_t ignored = ::write(link[1], &shell, sizeof shell);
        (void)ignored;
        ::_exit(0);
    }
    ::close(link[1]);
    // The parent's write end is closed by now, so the read ends rather than hangs if the child
    // dies without writing.
    pid_t shell = -1;
    if (::read(link[0], &shell, sizeof shell) != static_cast<ssize_t>(sizeof shell))
        shell = -1;
    ::close(link[0]);
    ::waitpid(middle, nullptr, 0);
    return shell;
}
