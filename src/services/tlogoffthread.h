#pragma once

#include "tworkerthread.h"

#include <QMutex>
#include <QStringList>
#include <string>

class QObject;
class TConnection;
class THTTPAnalyzer;
class TNetTools;

// Sends a plain GET to each logoff address of a list handed over as a whole, on a thread of its
// own, so that logging off web applications never holds up the GUI thread. Each list handed
// over is sent once; answers are read to their end and not looked at.
class TLogoffThread : public TWorkerThread {
    Q_OBJECT

public:
    // Pauses and waits of the thread; tests shorten them.
    struct Timings {
        int secondMs = 1000; // one second of the interval
        int readTimeoutMs = 5000;
        int writeTimeoutMs = 240000;
    };

    // Where and what one logoff address is sent.
    struct Request {
        std::string host;
        int port = 0;
        int mode = 0; // 1 SSL
        std::string message;
    };

    explicit TLogoffThread(QObject* receiver);
    TLogoffThread(QObject* receiver, Timings timings);
    // Stops the loop, cuts a running send short and waits for the thread.
    ~TLogoffThread() override;

    // Also cuts a running send short.
    void stop() override;
    virtual int getLastLogoffState();
    virtual void setLogoffList(QStringList urls);

    // 0 when the address cannot be sent (its failure is in the analyzer's list).
    static int makeRequest(THTTPAnalyzer& analyzer, const QString& url, Request& request);
    // Sends the GET of one address over conn, reads the answer (not looked at) and closes the
    // connection; 0, with a trace line naming the address's host and the reason, when the
    // address cannot be sent or its host not reached.
    static int sendLogoff(THTTPAnalyzer& analyzer, TNetTools& reader, TConnection& conn,
                          const QString& url, const Timings& timings);

protected:
    void run() override;

private:
    void send(const QStringList& urls, THTTPAnalyzer& analyzer);

    QStringList logoffList;
    bool logoffListChanged = false;
    int lastLogoffState = -1;
    // The send's connection, reachable by stop() to cut a blocked read short.
    QMutex connectionMutex;
    TConnection* connection = nullptr;
    const Timings timings;
};
