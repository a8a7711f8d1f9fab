#pragma once

#include <string>

class QString;

// Writes the answers the gui server receives for its requests: the error answer, the signed
// document and the renewed session. Answers are Latin-1 bytes; the texts in them are escaped.
class TGUIAnswerDocument {
public:
    // The errors the client answers with; each has its number and message on the wire.
    enum Error {
        aborted,                 // the user closed the signing or renewal PIN page
        timedOut,                // that page waited too long
        invalidSignatureRequest, // the data to sign could not be read
        failed,                  // anything else that ended a signing or renewal request
        unknownMethod,           // a request that is neither signing nor renewal
        authenticationFailed,    // the renewed logon did not succeed
        noCertificate,           // the user's data hold no certificate serial number
        signatureFailed,         // the card did not sign
    };

    struct ErrorText {
        int number;
        const char* message; // UTF-8
    };
    static ErrorText errorText(Error error);

    // message is UTF-8.
    static std::string error(int number, const std::string& message);
    // documentLines: the signed data as Base64 lines; signatureHex: Latin-1 bytes.
    static std::string signature(const std::string& documentLines, const std::string& signatureHex,
                                 const QString& serial);
    static std::string renewal(const QString& timestamp, const QString& sessionId,
                               const QString& userId);
};
