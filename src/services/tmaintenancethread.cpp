#include "tmaintenancethread.h"

#include "anotifier.h"
#include "pxtoolbox.h"
#include "tdevicemanager.h"
#include "tiso7816card.h"
#include "tpxuserevent.h"
#include "tresourcemanager.h"
#include "webdeskevents.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QPointer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr unsigned long presentBit = 0x20; // SCARD_STATE_PRESENT
constexpr unsigned long changedBit = 0x02; // SCARD_STATE_CHANGED
constexpr qint64 watchSliceMs = 100;

void showCritical(const QString& text, int escapeButton) {
    ANotifier::Message message;
    message.icon = ANotifier::Icon::Critical;
    message.caption = QStringLiteral("Fehler");
    message.text = text;
    message.escapeButton = escapeButton;
    ANotifier::showOnGuiThread(message);
}

} // namespace

TMaintenanceThread::TMaintenanceThread(QObject* receiver)
    : TMaintenanceThread(receiver, Timings()) {}

TMaintenanceThread::TMaintenanceThread(QObject* receiver, Timings timings)
    : TWorkerThread(1), receiver(receiver), deviceManager(std::make_unique<TDeviceManager>()),
      timings(timings) {}

TMaintenanceThread::~TMaintenanceThread() {
    stop();
    QThread::wait();
    TDeviceManager::closeDevice(&device);
}

int TMaintenanceThread::getCardState() {
    QMutexLocker locker(&mutex);
    return cardState;
}

void TMaintenanceThread::setReaderName(std::string name) {
    QMutexLocker locker(&mutex);
    if (name == readerName)
        return;
    readerName = std::move(name);
    readerNameChanged = true;
    if (enabled && !readerName.empty()) {
        ++wakeUps;
        wakeUp.wakeAll();
    }
}

void TMaintenanceThread::setEnabled(int on) {
    QMutexLocker locker(&mutex);
    // Polling turned on starts a cycle at once rather than at the end of the current pause, once
    // the reader to watch is named (until then, the flow that names it follows).
    if (on && !enabled && !readerName.empty()) {
        ++wakeUps;
        wakeUp.wakeAll();
    }
    enabled = on;
}

QString TMaintenanceThread::getInitialCardSN() {
    QMutexLocker locker(&mutex);
    return initialCardSN;
}

void TMaintenanceThread::postEvent(int code) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TPXUserEvent(code, QString()));
}

// Runs under the lock, so that a serial-number read on the GUI thread never meets the device
// being opened, released or queried here.
void TMaintenanceThread::pollCycle(int& lastSeen, int& code, bool& post, bool& doDisable) {
    const bool changed = readerNameChanged;
    readerNameChanged = false;
    if (device && changed)
        TDeviceManager::closeDevice(&device);
    if (!device && !deviceManager->openDevice(&device, readerName)) {
        statusText = QStringLiteral("Verbindungsaufbau zum Leser ") +
                     QString::fromLatin1(readerName.data(), static_cast<int>(readerName.size())) +
                     QStringLiteral(" fehlgeschlagen");
        statusCode = 10;
        code = WebDeskEvent::readerError;
        post = doDisable = true;
        return;
    }
    if (!device->updateStatus()) {
        statusText = QStringLiteral("Der Kartenstatus kann nicht ermittelt werden");
        statusCode = 20;
        code = WebDeskEvent::readerError;
        post = doDisable = true;
        return;
    }
    const int present = (device->getStatus() & presentBit) ? 1 : 0;
    if (present == lastSeen)
        return;
    if (present) {
        statusText.clear();
        statusCode = 0;
        cardState = 1;
        code = WebDeskEvent::cardInserted;
        post = true;
        lastSeen = 1;
    } else if (lastSeen == 1) {
        statusText.clear();
        statusCode = 0;
        cardState = -1;
        code = WebDeskEvent::cardRemoved;
        post = doDisable = true;
        lastSeen = 0;
    }
}

// Waits one interval. While a reader is watched, the wait ends early when its card comes or
// goes, so that the change is seen and reported when it happens; other changes of the reader's
// state (a connection on the card, say) do not end it.
void TMaintenanceThread::pause(TResourceManager& watch, const std::string& reader,
                               unsigned long state, quint64 wakes) {
    QDeadlineTimer deadline;
    {
        QMutexLocker locker(&mutex);
        deadline.setRemainingTime(static_cast<qint64>(interval) * timings.secondMs);
    }
    if (!reader.empty() && (watch.hasContext() || (watch.establishContext(), watch.hasContext()))) {
        unsigned long current = state & ~changedBit;
        while (!deadline.hasExpired()) {
            {
                QMutexLocker locker(&mutex);
                if (!running || !enabled)
                    break;
            }
            // In short slices, so that a stop ends the wait soon.
            const qint64 slice = std::min<qint64>(deadline.remainingTime(), watchSliceMs);
            TReaderState now;
            const LONG code =
                watch.getStatusChange(now, reader, static_cast<unsigned long>(slice), current);
            if (code == SCARD_E_TIMEOUT)
                continue;
            // The reader cannot be watched: the rest of the interval is a plain pause.
            if (code != SCARD_S_SUCCESS)
                break;
            if ((now.eventState ^ current) & presentBit)
                return;
            current = now.eventState & ~changedBit;
        }
    }
    QMutexLocker locker(&mutex);
    if (running && wakeUps == wakes)
        wakeUp.wait(&mutex, deadline);
}

void TMaintenanceThread::run() {
    int lastSeen = -1;
    // A context of the thread's own for waiting on the reader: a wait on the device's context
    // would hold back the serial-number reads of the GUI thread.
    TResourceManager watch;
    {
        QMutexLocker locker(&mutex);
        startRunning();
        cardState = -1;
    }
    for (;;) {
        bool doDisable = false;
        bool post = false;
        int code = 0;
        std::string watched;
        unsigned long seenState = 0;
        QMutexLocker locker(&mutex);
        if (enabled)
            pollCycle(lastSeen, code, post, doDisable);
        // A change seen while a flow turned polling off is not the flow's business any more.
        if (!enabled)
            post = false;
        if (doDisable)
            enabled = 0;
        if (enabled && device) {
            watched = device->getReaderName();
            seenState = device->getStatus();
        }
        const int runningNow = running;
        const quint64 wakes = wakeUps;
        locker.unlock();

        if (post)
            postEvent(code);
        if (runningNow)
            pause(watch, watched, seenState, wakes);

        locker.relock();
        if (!enabled)
            cardState = -1;
        if (!running) {
            cardState = -1;
            enabled = 0;
            statusText.clear();
            statusCode = 0;
            return;
        }
    }
}

int TMaintenanceThread::readCardSerialNumber(std::string& cardSN) {
    cardSN.clear();
    if (!device) {
        statusText = QStringLiteral(" 100: keinen Leser gefunden");
        return 0;
    }
    if (!device->updateStatus()) {
        statusText = QStringLiteral("101: Leser reagiert nicht");
        return 0;
    }
    const std::string atr = device->getATR();
    std::printf("ATR :%s\nStatus :%lu\n", atr.c_str(), device->getStatus());
    std::fflush(stdout);
    if (toUpper(removeBlanks(atr)).empty()) {
        statusText = QStringLiteral("200: ATR konnte nicht gelesen werden");
        return 0;
    }
    TISO7816Card card(device, 0);
    int result = 0;
    std::string data;
    if (!card.open())
        statusText = QStringLiteral("201: Karte konnte nicht angesprochen werden");
    else if (!card.select("3f00", 0, 0))
        statusText = QStringLiteral("202: MF konnte nicht gelesen werden");
    else if (!card.select("0100", 1, 0))
        statusText = QStringLiteral("203: DF konnte nicht gelesen werden");
    else if (!card.select("0101", 2, 0))
        statusText = QStringLiteral("204: EF konnte nicht gelesen werden");
    else if (!card.readBinary(data, 8, 0, 0))
        statusText = QStringLiteral("205: Binary konnte nicht gelesen werden");
    else
        result = 1;
    card.close();
    if (result)
        cardSN = toUpper(data);
    return result;
}

void TMaintenanceThread::reportRemoval() {
    {
        QMutexLocker locker(&mutex);
        statusText.clear();
        statusCode = 0;
        cardState = -1;
    }
    postEvent(WebDeskEvent::cardRemoved);
}

int TMaintenanceThread::initializeCardSN() {
    QMutexLocker locker(&mutex);
    std::string cardSN;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            QThread::msleep(static_cast<unsigned long>(timings.initializeRetryMs));
        if (readCardSerialNumber(cardSN)) {
            initialCardSN = QString::fromLatin1(cardSN.data(), static_cast<int>(cardSN.size()));
            return 1;
        }
    }
    initialCardSN.clear();
    locker.unlock();
    const QPointer<TMaintenanceThread> self(this);
    showCritical(tr("Die Karte wurde nicht richtig erkannt.\n\n"
                    "Veskor wird aus Sicherheitsgründen beendet."),
                 0);
    // The box's event loop may have ended the client, and this thread object with it.
    if (!self)
        return 0;
    reportRemoval();
    return 0;
}

int TMaintenanceThread::checkCardSerial() {
    QMutexLocker locker(&mutex);
    std::string cardSN;
    bool read = readCardSerialNumber(cardSN);
    if (!read) {
        QThread::msleep(static_cast<unsigned long>(timings.checkFirstRetryMs));
        read = readCardSerialNumber(cardSN);
    }
    if (!read) {
        QThread::msleep(static_cast<unsigned long>(timings.checkSecondRetryMs));
        read = readCardSerialNumber(cardSN);
    }
    const QString kept = initialCardSN;
    locker.unlock();

    if (kept.isEmpty())
        return 1;
    // The boxes below run an event loop that may end the client, and this thread object with it.
    const QPointer<TMaintenanceThread> self(this);
    if (read) {
        if (kept.toLatin1().toStdString() == cardSN)
            return 1;
        showCritical(tr("Anscheinend wurde die Chipkarte getauscht!\n\n"
                        "Veskor wird aus Sicherheitsgründen beendet."),
                     0);
        if (!self)
            return 0;
        reportRemoval();
        return 0;
    }
    {
        QMutexLocker again(&mutex);
        statusText.clear();
        statusCode = 0;
        cardState = -1;
    }
    showCritical(tr("Die Seriennummer Ihrer Chipkarte konnte drei mal nicht gelesen werden!\n"
                    "Eventuell liegt ein Hardware-Problem vor.\n\n"
                    "Veskor wird aus Sicherheitsgründen jetzt beendet."),
                 -1);
    if (self)
        postEvent(WebDeskEvent::cardRemoved);
    return 0;
}
