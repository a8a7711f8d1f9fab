#pragma once

#include "tconnection.h"
#include "tpxerror.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <ctime>
#include <memory>
#include <string>

class QObject;
class TGUIRequestDocument;

// The worker thread through which a gui server asks the logged-in client for a signature or a
// renewed authentication. It registers with a parole, then reads the server's requests on the
// same connection, posts each to the receiver as a TGUIRequestEvent and writes back the answer
// that the window hands over with setResponse. It parses each request, so that the window's
// thread never waits on a peer's document, but never acts on one.
class TGUIConnector : public QThread, public virtual TPXError {
    Q_OBJECT

public:
    // Waits of the thread; tests shorten them.
    struct Timings {
        int readTimeoutMs = 240000; // one read of a request
        int answerWaitMs = 30000;   // one step of waiting for the window's answer
        int writeTimeoutMs = 240000;
    };

    // 0 not registered or ended, 1 waiting for a request, 2 request received, 3 answer ready.
    enum State { idle = 0, waitingForRequest = 1, requestReceived = 2, answerReady = 3 };

    TGUIConnector(QObject* receiver, std::string host, int port, int mode, std::string parole);
    TGUIConnector(QObject* receiver, std::string host, int port, int mode, std::string parole,
                  Timings timings);
    // The owner stops the connector before deleting it.
    ~TGUIConnector() override;

    // Starts the thread, which connects and registers before it reads requests; 1, also at once
    // when it runs already. A gui server that is down would hold the caller for the connect
    // attempts, so they run on the thread: a failed connect or registration is recorded in the
    // error list there, and the thread ends without an event, the state left as it was.
    virtual int start();
    // Ends the thread and returns once it has ended; the connection is closed.
    virtual void stop();
    virtual int getRequest(std::string& request);
    // The last request that the thread read, parsed there; null before the first one.
    std::shared_ptr<const TGUIRequestDocument> getRequestDocument();
    // Lets go of the last request once the window has taken it: a signing request's document
    // is not kept here until the next one comes.
    void releaseRequest();
    // Hands over the answer to the last request; it is wiped here once written.
    virtual int setResponse(std::string answer);
    // Whether an answer waits here to be written.
    bool holdsAnswer();
    virtual void lock();
    virtual void unlock();
    virtual int getState();
    virtual int isValid();

    int setActivity(int seconds);
    int setParole(std::string parole);
    // The method of a request: the text of the document element's first child named "name".
    int getRequestName(std::string& name, std::string request);
    // The same on a request already read, so that the window parses each request once.
    int getRequestName(std::string& name, const TGUIRequestDocument& request);
    // Takes one whole request off the front of buffer; 0 when its framing cannot be parsed.
    static int takeRequest(std::string& buffer, std::string& body);

    enum class Read { request, timeout, failed, unparsable };
    // One wait of the thread for a request: reads from the connection into buffer until a whole
    // message is there, then takes its body off the front (bytes of a later request stay in
    // buffer). Public and static for the fuzz target of the read loop; only run() calls it.
    static Read readRequest(TConnection& connection, std::string& buffer, std::string& body,
                            int timeoutMs);

protected:
    void run() override;

private:
    enum class Wait { answer, none, stopped };

    bool registerAtServer();
    void fail(const char* operation, int errorNo, const std::string& message,
              const std::string& desc, int line);
    Wait waitForAnswer();
    int writeAnswer();
    void postEvent(int code);

    QObject* receiver;
    QMutex mutex;
    QWaitCondition answerSignal;
    std::string request;
    std::shared_ptr<const TGUIRequestDocument> requestDocument;
    std::string response;
    int running = 0;
    // While the thread connects the connection is its own: isValid does not look at it.
    bool connecting = false;
    // Set by stop() before it interrupts the socket, so that the failed read or write it causes
    // is not taken for the gui server's.
    std::atomic<bool> stopping{false};
    // Replaced by each start, under both locks, while no thread runs.
    std::unique_ptr<TConnection> connection = std::make_unique<TConnection>();
    // Guards the connection's socket against stop() while the thread opens or closes it.
    QMutex socketMutex;
    int state = idle;
    std::string host;
    int port;
    int mode;
    std::string parole;
    int wakeups = 0;
    int inactivityTimeout = 0;
    std::time_t lastActivity;
    const Timings timings;
};
