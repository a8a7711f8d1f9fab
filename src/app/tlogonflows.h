#pragma once

#include "webdeskevents.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomNode>
#include <QString>
#include <QStringList>

#include <string>

class FWebDesk;

// Authentication against the portal, the logoff flows and the portal's application list, for
// the window they work on. The window's texts keep its translation context.
class TLogonFlows {
    Q_DECLARE_TR_FUNCTIONS(FWebDesk)

public:
    // Bounds on the whole exchange with the portal (name lookup, connect, handshake, requests
    // and answers): at logon and at the logoff that tells the portal.
    static constexpr int portalLogonDeadlineMs = 10000;
    static constexpr int portalLogoffDeadlineMs = 3000;

    explicit TLogonFlows(FWebDesk& window) : window(window) {}
    TLogonFlows(const TLogonFlows&) = delete;
    TLogonFlows& operator=(const TLogonFlows&) = delete;

    void doAuthentication(bool doPostEvent);
    void logOff(WebDeskLogOff::Mode mode);
    void finishSession(WebDeskFinish::Mode mode);

    void parseApplications(QDomNode applications);
    void getApplications(int& present, QDomNode& out);
    void clearApplications();
    QStringList getLogoffAddresses();
    int logOffWebapplications();

private:
    // The message of a failed challenge/response, by the error number of the session-id
    // client's newest entry (description: its text).
    static QString challengeFailureText(int errorNo, const std::string& description);
    // Overwrites the session key of the stored session data where it lies, so that no copy of
    // the document keeps it once the session is over.
    void wipeSessionKey();
    // Overwrites the PINs the PIN pages hold: the logon PIN is kept for the session's later
    // card accesses and goes with the session.
    void wipePins();

    FWebDesk& window;
    // Owns the stored list and the copies handed out: a node holds no reference to its
    // document, and the portal's answer that the list came from is gone once the logon ends.
    // Declared first, so that it goes last.
    QDomDocument applicationsDocument;
    QDomNode applications;
    int applicationsPresent = 0;
    QStringList logoffAddresses;
};
