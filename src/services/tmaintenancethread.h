#pragma once

#include "tworkerthread.h"

#include <QString>
#include <memory>
#include <string>

class ADevice;
class QObject;
class TDeviceManager;
class TResourceManager;

// Watches the configured reader at least once per interval and tells the receiver, by posted
// events, when a card comes (1516), goes (1517) or the reader cannot be used (1520). Between its
// cycles it waits on the reader, so a card that comes or goes is reported at once. It also keeps
// the serial number of the logon card and checks, for the web screen, that the card is still there.
// The poll loop runs on the thread; every other operation belongs to the GUI thread.
class TMaintenanceThread : public TWorkerThread {
    Q_OBJECT

public:
    // Pauses of the thread and of the serial-number retries; tests shorten them.
    struct Timings {
        int secondMs = 1000;          // one second of the poll interval
        int initializeRetryMs = 1000; // between the reads of initializeCardSN
        int checkFirstRetryMs = 10;   // checkCardSerial: before the second read
        int checkSecondRetryMs = 500; // checkCardSerial: before the third read
    };

    explicit TMaintenanceThread(QObject* receiver);
    TMaintenanceThread(QObject* receiver, Timings timings);
    // Stops the loop and waits for it, so no cycle outlives the reader objects.
    ~TMaintenanceThread() override;

    virtual int getCardState();
    virtual void setReaderName(std::string name);
    void setEnabled(int on) override;

    // GUI thread only; they may show a message box.
    int initializeCardSN();
    int checkCardSerial();
    QString getInitialCardSN();

protected:
    void run() override;

private:
    // The caller holds the lock.
    int readCardSerialNumber(std::string& cardSN);
    void pollCycle(int& lastSeen, int& code, bool& post, bool& doDisable);
    // The pause between two cycles; reader is the watched reader (empty: none), state its
    // state as the cycle saw it.
    // wakes: the count of wake-ups when the cycle before the pause began.
    void pause(TResourceManager& watch, const std::string& reader, unsigned long state,
               quint64 wakes);
    // Resets the card state and posts the removal after a failed serial-number check.
    void reportRemoval();
    void postEvent(int code);

    QObject* receiver;
    std::unique_ptr<TDeviceManager> deviceManager;
    std::string readerName;
    ADevice* device = nullptr;
    bool readerNameChanged = false;
    // Counts the wake-ups of the pause, so that one that comes before the thread waits is not
    // lost: the thread then starts its next cycle instead of sleeping the interval out.
    quint64 wakeUps = 0;
    int cardState = -1;
    QString initialCardSN;
    const Timings timings;
};
