#pragma once

#include "tguianswerdocument.h"
#include "webdeskevents.h"

#include <QCoreApplication>
#include <QString>

#include <string>

class FWebDesk;
class TGUIRequestDocument;

// The logged-in mode, renewal of the authentication and the signing flows, for the window they
// work on. The window's texts keep its translation context.
class TSigningFlows {
    Q_DECLARE_TR_FUNCTIONS(FWebDesk)

public:
    explicit TSigningFlows(FWebDesk& window) : window(window) {}
    TSigningFlows(const TSigningFlows&) = delete;
    TSigningFlows& operator=(const TSigningFlows&) = delete;

    void activateLoggedInMode(WebDeskLoggedIn::Mode mode);
    void renewAuthentication();
    void enableSignature(const std::string& bufferToSign, int timeout);
    // The signature request of an already read request document.
    void enableSignature(const TGUIRequestDocument& request, int timeout);
    void doSign();
    // A signing request has ended (signed, refused, cancelled, timed out, the card or the
    // client gone): neither the page nor the flows keep anything of its document.
    void endSignature();
    // Whether the flows hold the data of a signature request.
    bool holdsDocument() const;
    int signIt(int& code, QString& message, std::string& signature, std::string pin,
               std::string data);

private:
    // The error answer to the gui server, built by the window's makeErrorResponse.
    std::string errorAnswer(TGUIAnswerDocument::Error error);

    FWebDesk& window;
    // The signing page shows the document; the flows keep the bytes it signs.
    std::string signatureData;
};
