/*
 * Sends a GET request to each address of a logoff list from a worker thread. setLogoffList stores
 * the list and raises a flag; run copies both under the mutex, and send works through the copy
 * without it, on a single connection. Between passes the thread waits on wakeUp for at most the
 * interval. A second mutex guards only the pointer through which stop() interrupts the connection
 * in use.
 */
#include "tlogoffthread.h"

#include "pxtoolbox.h"
#include "pxtrace.h"
#include "tconnection.h"
#include "thttpanalyzer.h"
#include "tnettools.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {

const char kSource[] = "tlogoffthread";

// The part of a logoff address that a trace line shows: scheme, host and port, also of an
// address that cannot be sent. Its user part, path and query may carry a session.
std::string shownAddress(const QString& url) {
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return "an address without a host";
    QString authority = url.mid(schemeEnd + 3);
    // The cut comes before the search for "@", since one in a path or query would otherwise take
    // the host away. Example: user:pw@host:8443/x is cut to user:pw@host:8443 and then becomes
    // host:8443. Without an "@" the index is -1, and nothing is removed.
    for (const QChar end : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype at = authority.indexOf(end);
        if (at >= 0)
            authority.truncate(at);
    }
    authority.remove(0, authority.lastIndexOf(QChar('@')) + 1);
    return qstringToString(url.left(schemeEnd + 3) + authority);
}

// The logoff has not reached the application, whose session then stays open: say so.
int traceFailure(int line, const QString& url, const std::string& reason) {
    pxTraceLine(kSource, line, "logoff to " + shownAddress(url) + " failed: " + reason);
    return 0;
}

} // namespace

// The thread posts no events: the receiver is taken for the callers' sake only.
TLogoffThread::TLogoffThread(QObject* receiver) : TLogoffThread(receiver, Timings()) {}

TLogoffThread::TLogoffThread(QObject*, Timings timings) : TWorkerThread(1), timings(timings) {}

TLogoffThread::~TLogoffThread() {
    stop();
    // run uses the mutexes and timings of this object, so the thread must have ended before they
    // are destroyed.
    QThread::wait();
}

void TLogoffThread::stop() {
    TWorkerThread::stop();
    QMutexLocker locker(&connectionMutex);
    // Null except while send runs, when there is nothing to interrupt.
    if (connection)
        connection->interrupt();
}

int TLogoffThread::getLastLogoffState() {
    QMutexLocker locker(&mutex);
    return lastLogoffState;
}

void TLogoffThread::setLogoffList(QStringList urls) {
    QMutexLocker locker(&mutex);
    logoffList = std::move(urls);
    // The flag and not the content starts a sending: the same list set twice can be sent twice.
    logoffListChanged = true;
    lastLogoffState = -1;
}

int TLogoffThread::makeRequest(THTTPAnalyzer& analyzer, const QString& url, Request& request) {
    std::string scheme, where, path, query, fragment;
    // A part that parseURL leaves empty makes a later step refuse the address.
    analyzer.parseURL(qstringToString(url), scheme, where, path, query, fragment);
    std::string firstLine;
    if (!analyzer.makeFirstLine("GET", "", "", path, query, fragment, "", firstLine))
        return 0;
    // Compared in upper case, so "Https" also gets port 443 and mode 1; any other scheme gets 80
    // and mode 0.
    const bool secure = toUpper(scheme) == "HTTPS";
    if (!analyzer.parseLocation(where, request.host, request.port, secure ? 443 : 80))
        return 0;
    if (!analyzer.makeHTTP(firstLine, {}, "", request.message, 0))
        return 0;
    request.mode = secure ? 1 : 0;
    return 1;
}

int TLogoffThread::sendLogoff(THTTPAnalyzer& analyzer, TNetTools& reader, TConnection& conn,
                              const QString& url, const Timings& timings) {
    Request request;
    // An analyzer's description may repeat the whole address: the reason leaves it out.
    if (!makeRequest(analyzer, url, request))
        return traceFailure(__LINE__, url, lastErrorReason(analyzer, false));
    if (!conn.connect(request.host, request.port, request.mode, 3))
        return traceFailure(__LINE__, url, lastErrorReason(conn));
    if (!conn.write(request.message, timings.writeTimeoutMs))
        return traceFailure(__LINE__, url, lastErrorReason(conn));
    std::string answer;
    int state = 0;
    // The result is not looked at: once the request is written the logoff counts as sent, whatever
    // the answer says and even if none comes.
    reader.readUntilStateIs(THTTPAnalyzer::stateComplete, &analyzer, &conn, answer, state, 0,
                            timings.readTimeoutMs);
    // The next address of the list connects on this same object.
    conn.close();
    return 1;
}

void TLogoffThread::send(const QStringList& urls, THTTPAnalyzer& analyzer) {
    TConnection conn;
    {
        QMutexLocker locker(&connectionMutex);
        connection = &conn;
    }
    TNetTools reader;
    for (const QString& url : urls) {
        {
            QMutexLocker locker(&mutex);
            // Tested before each address, so a stop during one request leaves the rest of the list
            // unsent.
            if (stopping)
                break;
        }
        sendLogoff(analyzer, reader, conn, url, timings);
    }
    // conn is a local: the pointer is cleared under the mutex before conn is destroyed, and an
    // interrupt in progress is waited for.
    QMutexLocker locker(&connectionMutex);
    connection = nullptr;
}

void TLogoffThread::run() {
    THTTPAnalyzer analyzer;
    int localState = -1;
    {
        QMutexLocker locker(&mutex);
        startRunning();
    }
    for (;;) {
        QMutexLocker locker(&mutex);
        const int wasEnabled = enabled;
        const QStringList urls = logoffList;
        const bool changed = logoffListChanged;
        lastLogoffState = localState;
        // Cleared under the same lock as the copy, so a list set during the sending raises the
        // flag again and goes out on the next pass.
        logoffListChanged = false;
        // Sending may block for long, and the setters and getLastLogoffState need this mutex
        // meanwhile.
        locker.unlock();

        if (changed) {
            send(urls, analyzer);
            analyzer.printErrorList();
            // Means that the list was worked through, not that each logoff arrived.
            localState = 1;
        }

        locker.relock();
        // running is tested under the lock again, so a stop during the sending does not cost a
        // whole interval. An interval of 30 with secondMs 10 waits 300 ms.
        if (running)
            wakeUp.wait(&mutex, QDeadlineTimer(static_cast<qint64>(interval) * timings.secondMs));
        if (!wasEnabled)
            lastLogoffState = -1;
        if (!running) {
            lastLogoffState = -1;
            statusText.clear();
            statusCode = 0;
            return;
        }
    }
}
