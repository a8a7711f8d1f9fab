#include "tguiconnector.h"

#include "pxwipe.h"

#include "pxtoolbox.h"
#include "tguirequestdocument.h"
#include "tguirequestevent.h"
#include "thttpanalyzer.h"
#include "tnettools.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <cstdio>

namespace {
const char source[] = "tguiconnector";

void progress(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The head is made alone and the body appended to it once, into room reserved for it: an answer
// carries a signed document, and a buffer that grows leaves copies of it behind.
std::string httpMessage(const std::string& firstLine, const std::string& body) {
    THTTPAnalyzer analyzer;
    THTTPAnalyzer::HeaderMap headers;
    headers["Content-length"] = std::to_string(body.size());
    headers["Content-type"] = "text/plain";
    std::string head;
    analyzer.makeHTTP(firstLine, headers, std::string(), head, 0);
    std::string message;
    message.reserve(head.size() + body.size());
    message += head;
    message += body;
    return message;
}

// Takes the bytes of the requests already read off the read buffer: what stays of a later
// request moves to a buffer of its own, and the old one is wiped.
void keepOnlyUnread(std::string& buffer) {
    std::string unread = buffer;
    wipe(buffer);
    buffer.swap(unread);
}
} // namespace

TGUIConnector::TGUIConnector(QObject* receiver, std::string host, int port, int mode,
                             std::string parole)
    : TGUIConnector(receiver, std::move(host), port, mode, std::move(parole), Timings()) {}

TGUIConnector::TGUIConnector(QObject* receiver, std::string host, int port, int mode,
                             std::string parole, Timings timings)
    : receiver(receiver), host(std::move(host)), port(port), mode(mode), parole(std::move(parole)),
      lastActivity(std::time(nullptr)), timings(timings) {}

TGUIConnector::~TGUIConnector() {
    wipe(request);
    wipe(response);
}

void TGUIConnector::fail(const char* operation, int errorNo, const std::string& message,
                         const std::string& desc, int line) {
    const std::string location = std::string(source) + ":" + operation;
    setLastError(location, errorNo, message, desc);
    std::printf("%s(%d): %s: %s\n", source, line, location.c_str(), message.c_str());
    std::fflush(stdout);
}

int TGUIConnector::start() {
    {
        QMutexLocker locker(&mutex);
        if (running)
            return 1;
    }
    // A thread that ended by itself may still be on its way out.
    QThread::wait();

    QMutexLocker locker(&mutex);
    // Running is set before the thread exists, so a second start cannot register again.
    running = 1;
    stopping = false;
    {
        // A stop's interrupt stays in force on its connection for good, so each run has a
        // connection of its own.
        QMutexLocker socketLock(&socketMutex);
        connection = std::make_unique<TConnection>();
    }
    locker.unlock();
    QThread::start();
    return 1;
}

bool TGUIConnector::registerAtServer() {
    std::string registration;
    {
        QMutexLocker locker(&mutex);
        connecting = true;
        registration = httpMessage("POST register HTTP/1.0", parole);
    }
    // Without the lock: the window's calls go on while the gui server is slow or down, and
    // stop() interrupts the connection as it does a read.
    bool registered = false;
    if (!connection->connect(host, port, mode, 3)) {
        if (!stopping)
            fail("start(params)", 1, "can not connect to gui-server", "", __LINE__);
    } else if (!stopping && !connection->write(registration, timings.writeTimeoutMs)) {
        if (!stopping)
            fail("start(params)", 2, "can not write parole to gui server", "", __LINE__);
    } else {
        registered = !stopping;
    }
    QMutexLocker locker(&mutex);
    connecting = false;
    if (registered && running)
        state = waitingForRequest;
    return registered && running;
}

void TGUIConnector::stop() {
    // The socket is interrupted first: a thread blocked in a read or a write to a gui server
    // that no longer reads returns at once, and nothing below waits behind it.
    stopping = true;
    {
        QMutexLocker socketLock(&socketMutex);
        connection->interrupt();
    }
    {
        QMutexLocker locker(&mutex);
        running = 0;
        state = idle;
    }
    answerSignal.wakeAll();
    QThread::wait();
}

int TGUIConnector::getRequest(std::string& out) {
    QMutexLocker locker(&mutex);
    out = request;
    return 1;
}

std::shared_ptr<const TGUIRequestDocument> TGUIConnector::getRequestDocument() {
    QMutexLocker locker(&mutex);
    return requestDocument;
}

void TGUIConnector::releaseRequest() {
    std::shared_ptr<const TGUIRequestDocument> document;
    {
        QMutexLocker locker(&mutex);
        wipeAndRelease(request);
        document.swap(requestDocument);
    }
}

int TGUIConnector::setResponse(std::string answer) {
    QMutexLocker locker(&mutex);
    state = answerReady;
    wakeups = 1;
    wipe(response);
    response = std::move(answer);
    answerSignal.wakeAll();
    lastActivity = std::time(nullptr);
    return 1;
}

void TGUIConnector::lock() {
    mutex.lock();
}
void TGUIConnector::unlock() {
    mutex.unlock();
}

bool TGUIConnector::holdsAnswer() {
    QMutexLocker locker(&mutex);
    return !response.empty();
}

int TGUIConnector::getState() {
    QMutexLocker locker(&mutex);
    return state;
}

int TGUIConnector::isValid() {
    QMutexLocker locker(&mutex);
    return connecting ? 0 : connection->isValid();
}

int TGUIConnector::setActivity(int seconds) {
    QMutexLocker locker(&mutex);
    inactivityTimeout = seconds;
    lastActivity = std::time(nullptr);
    return 1;
}

int TGUIConnector::setParole(std::string newParole) {
    QMutexLocker locker(&mutex);
    parole = std::move(newParole);
    return 1;
}

int TGUIConnector::getRequestName(std::string& name, std::string requestText) {
    return getRequestName(name, TGUIRequestDocument(requestText));
}

int TGUIConnector::getRequestName(std::string& name, const TGUIRequestDocument& document) {
    std::string detail;
    switch (document.methodName(name, detail)) {
    case TGUIRequestDocument::ok:
        return 1;
    case TGUIRequestDocument::notXml:
        fail("getRequestName", 1, "can not parse xml document", detail, __LINE__);
        return 0;
    case TGUIRequestDocument::noName:
        fail("getRequestName", 2, "dom node is null", "", __LINE__);
        return 0;
    default:
        fail("getRequestName", 3, "dom node is not an element", "", __LINE__);
        return 0;
    }
}

int TGUIConnector::takeRequest(std::string& buffer, std::string& body) {
    THTTPAnalyzer analyzer;
    std::string firstLine;
    std::string head;
    THTTPAnalyzer::HeaderMap headers;
    if (!analyzer.parseHTTP(buffer, firstLine, headers) || !analyzer.getHead(buffer, head))
        return 0;
    // A request ends after Content-length bytes; what follows belongs to the next one.
    std::size_t end = buffer.size();
    THTTPAnalyzer::HeaderMap upper;
    mapKeysToUpper(headers, upper);
    const auto length = upper.find("CONTENT-LENGTH");
    if (length != upper.end()) {
        const int declared = stringToInt(length->second);
        if (declared >= 0 && head.size() + static_cast<std::size_t>(declared) < end)
            end = head.size() + static_cast<std::size_t>(declared);
    }
    body = buffer.substr(head.size(), end - head.size());
    buffer.erase(0, end);
    return 1;
}

TGUIConnector::Read TGUIConnector::readRequest(TConnection& conn, std::string& buffer,
                                               std::string& body, int timeoutMs) {
    THTTPAnalyzer analyzer;
    TNetTools net;
    int analyzed = 0;
    if (!net.readUntilStateIs(THTTPAnalyzer::stateComplete, &analyzer, &conn, buffer, analyzed, 0,
                              timeoutMs)) {
        std::string location, message, desc;
        int errorNo = 0;
        net.getLastError(location, errorNo, message, desc);
        return errorNo == 9999 ? Read::timeout : Read::failed;
    }
    return takeRequest(buffer, body) ? Read::request : Read::unparsable;
}

TGUIConnector::Wait TGUIConnector::waitForAnswer() {
    QMutexLocker locker(&mutex);
    if (wakeups > 0) {
        progress("there are wakeups, so don't wait...");
        return Wait::answer;
    }
    if (running)
        answerSignal.wait(&mutex, timings.answerWaitMs);
    if (!running)
        return Wait::stopped;
    return wakeups > 0 ? Wait::answer : Wait::none;
}

int TGUIConnector::writeAnswer() {
    std::string answer;
    {
        QMutexLocker locker(&mutex);
        wakeups = 0;
        state = answerReady;
        progress("sending response");
        // Taken as it is, without a copy, so that the window's calls never wait while a large
        // answer is made into the message and wiped; the member's own room, where a short
        // answer's bytes stay, is wiped.
        answer.swap(response);
        wipe(response);
    }
    std::string message = httpMessage("HTTP/1.0 200 OK", answer);
    // A signature's answer carries the signed document: it stays in the message alone.
    wipeAndRelease(answer);
    // Written without the lock: a gui server that stops reading holds up this thread only, never
    // the window's calls that take the lock.
    const bool written =
        connection->isValid() && connection->write(message, timings.writeTimeoutMs);
    wipeAndRelease(message);
    if (!written) {
        if (!stopping)
            fail("run", 10, "can not write response to gui server", "", __LINE__);
        return 0;
    }
    QMutexLocker locker(&mutex);
    if (running)
        state = waitingForRequest;
    lastActivity = std::time(nullptr);
    return 1;
}

void TGUIConnector::postEvent(int code) {
    if (receiver)
        QCoreApplication::postEvent(receiver, new TGUIRequestEvent(code, QString()));
}

void TGUIConnector::run() {
    progress("Thread is running");
    std::string buffer;
    bool failed = false;
    // A connector that could not register ends as a failed start did: quietly, since no
    // request of the gui server waits for it.
    const bool registered = registerAtServer();
    while (registered) {
        int current;
        {
            QMutexLocker locker(&mutex);
            current = state;
        }
        if (current == waitingForRequest) {
            progress("waiting for request...");
            std::string body;
            const Read read = readRequest(*connection, buffer, body, timings.readTimeoutMs);
            if (read == Read::request) {
                // Parsed here and not on the window's thread: a large request takes the parser
                // a while even within the bounds of the document guard.
                keepOnlyUnread(buffer);
                auto document = std::make_shared<const TGUIRequestDocument>(body);
                {
                    QMutexLocker locker(&mutex);
                    wipe(request);
                    request = std::move(body);
                    // The old document is freed after the lock is given back.
                    requestDocument.swap(document);
                    wakeups = 0;
                    state = requestReceived;
                    lastActivity = std::time(nullptr);
                }
                progress("tguiconnector: request arrived");
                postEvent(TGUIRequestEvent::requestArrived);
            } else if (read == Read::unparsable) {
                fail("run", 3, "can not parse http buffer", "", __LINE__);
                failed = true;
                break;
            } else {
                QMutexLocker locker(&mutex);
                if (stopping)
                    break;
                if (read == Read::failed) {
                    locker.unlock();
                    fail("run", 1, "read response failed", "read failed", __LINE__);
                    failed = true;
                    break;
                }
                progress("read timeout in netTools");
                if (inactivityTimeout == 0) {
                    progress("no global timeout available, so connection keeps alive");
                } else if (std::difftime(std::time(nullptr), lastActivity) > inactivityTimeout) {
                    progress("connection is inactive for too much time, we will quit...");
                    running = 0;
                } else {
                    progress("timeout not yet reached, lets wait for some activity...");
                }
            }
        } else if (current == requestReceived || current == answerReady) {
            progress("waiting for response...");
            const Wait wait = waitForAnswer();
            if (wait == Wait::none)
                progress("timeout in waiting for response");
            if (wait == Wait::answer && !writeAnswer()) {
                failed = true;
                break;
            }
        } else if (current != idle) {
            fail("run", 2, "unholy state", "", __LINE__);
            failed = true;
            break;
        }
        QMutexLocker locker(&mutex);
        if (!running)
            break;
    }

    wipe(buffer);
    bool report;
    {
        QMutexLocker locker(&mutex);
        {
            QMutexLocker socketLock(&socketMutex);
            connection->close();
        }
        report = failed && !stopping;
        running = 0;
        state = idle;
    }
    if (report)
        postEvent(TGUIRequestEvent::connectorEnded);
    progress("THREAD ended!");
}
