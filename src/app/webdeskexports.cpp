// Exported entry points of the client library.
#include "webdeskexports.h"
#include "talmwebdesk.h"
#include "tstarttrace.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// stopFAI may run on another thread while startFAI ends: the lock keeps the application object
// alive for as long as stopFAI uses it.
std::mutex applicationLock;
QApplication* theApplication = nullptr;
// The window may end itself (a session finished with the card pulled schedules its deletion):
// the guarded pointer is then null, and the window is not deleted twice.
QPointer<TALMWebDesk> theMainWindow;
QProgressDialog* theProgressDialog = nullptr;

// SIGINT may arrive on any thread at any moment, where calling into Qt is unsafe: the handler
// only writes one byte into a pipe that the GUI thread watches.
int sigintPipe[2] = {-1, -1};

void sigintHandler(int) {
    if (sigintPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(sigintPipe[1], &byte, 1);
    }
}

QSocketNotifier* watchSigint(QObject* parent) {
    if (sigintPipe[0] < 0 && ::pipe2(sigintPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    auto* notifier = new QSocketNotifier(sigintPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(sigintPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    std::signal(SIGINT, sigintHandler);
    return notifier;
}

void setProgress(int value) {
    if (theProgressDialog)
        theProgressDialog->setValue(value);
}

const char* argumentAt(int argc, char** argv, int index) {
    if (!argv || index >= argc || !argv[index])
        return "";
    return argv[index];
}
} // namespace

extern "C" WEBDESK_EXPORT void startFAI(int argc, char** argv) {
    TStartTrace::mark("library loaded");
    // The process will hold the PIN, the session key and the card holder's data: a crash must
    // not write them into a core file, and no other process of the user may read its memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Qt keeps a reference to argc for the application's lifetime.
    static int applicationArgc;
    applicationArgc = argc;
    QApplication application(applicationArgc, argv);
    argc = applicationArgc;
    TStartTrace::mark("application made");

    theProgressDialog = new QProgressDialog(
        QStringLiteral("Programm wird initialisiert. Dieser Vorgang kann einen Augenblick "
                       "dauern..."),
        QString(), 0, 100);
    theProgressDialog->setObjectName(QStringLiteral("Fortschritt"));
    theProgressDialog->setCancelButton(nullptr);
    theProgressDialog->setWindowModality(Qt::NonModal);
    const QPixmap icon(QStringLiteral("Bild2.png"));
    if (!icon.isNull())
        theProgressDialog->setWindowIcon(QIcon(icon));
    theProgressDialog->setWindowTitle(QStringLiteral("Veskor"));
    theProgressDialog->show();
    setProgress(10);
    TStartTrace::mark("progress shown");

    {
        std::lock_guard<std::mutex> lock(applicationLock);
        theApplication = &application;
    }
    // The first tab opens at the start page while the window is made.
    const QString startPage = QString::fromLocal8Bit(argumentAt(argc, argv, 3));
    theMainWindow = new TALMWebDesk(nullptr, nullptr,
                                    Qt::Window | Qt::CustomizeWindowHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint,
                                    startPage);
    setProgress(60);
    TStartTrace::mark("window made");

    theMainWindow->setLaunchArgument(argumentAt(argc, argv, 1));
    std::string host;
    int port = 0;
    TALMWebDesk::splitPortalAddress(QString::fromLocal8Bit(argumentAt(argc, argv, 2)), host, port);
    theMainWindow->setPortalServerArgument(host, port);
    theMainWindow->setStartPageArgument(startPage);
    setProgress(70);
    setProgress(80);
    // The progress box stays up until the window shows.
    theMainWindow->afterFirstPageRequest([] {
        if (!theMainWindow)
            return;
        theMainWindow->showMaximizedForStart();
        TStartTrace::mark("window shown");
        setProgress(100);
        delete theProgressDialog;
        theProgressDialog = nullptr;
    });

    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application,
                     &QCoreApplication::quit);
    QSocketNotifier* sigint = watchSigint(&application);

    QApplication::exec();

    std::signal(SIGINT, SIG_DFL);
    delete sigint;
    // The window's threads must end before the application object goes.
    delete theMainWindow;
    theMainWindow = nullptr;
    std::lock_guard<std::mutex> lock(applicationLock);
    theApplication = nullptr;
}

extern "C" WEBDESK_EXPORT void stopFAI() {
    // quit() only posts to the application's thread, so any thread may call it.
    std::lock_guard<std::mutex> lock(applicationLock);
    if (theApplication)
        QMetaObject::invokeMethod(theApplication, &QCoreApplication::quit, Qt::QueuedConnection);
}
