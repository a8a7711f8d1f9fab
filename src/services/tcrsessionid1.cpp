/*
 * Logs a smart card holder on to the portal in two request and answer rounds, and ends a session
 * in one. For the logon, doChallengeResponse sends a fresh session key under RSA,
 * readChallengeAnswer decrypts the portal's challenge with it, extendHeaderWithSignature has the
 * card sign that challenge, and readSessionAnswer checks the final document and collects the card
 * holder's data. The steps must run in this order, since each needs the result of the one before.
 * Methods return 1 or 0 and record failures in the object's error list; finishSession uses RSA
 * alone, without a session key.
 */
#include "tcrsessionid1.h"

#include "acryptocard.h"
#include "adevice.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "tconnection.h"
#include "tcryptocardmanager.h"
#include "tdevicemanager.h"
#include "thttpanalyzer.h"
#include "tsessiondocuments.h"
#include "tshelf.h"
#include "twipeguard.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <iostream>
#include <vector>

#ifndef WEBDESK_PORTAL_MODULUS
#error "WEBDESK_PORTAL_MODULUS must name the portal key's modulus"
#endif

namespace {

const std::string kSource = "tcrsessionid1:";
const std::string kDoName = kSource + "doChallengeResponse";
const std::string kDoSignature =
    kSource + "doChallengeResponse(string &response, string &sessionID, map<string,string> "
              "&certData, TConnection *remote, TShelf *shelf, string pin)";
const std::string kExtend = kSource + "extendHeaderWithSignature";
const std::string kFinish = kSource + "finishSession(string &response, map<string,string> "
                                      "&userData, TConnection *remote, TShelf *shelf)";

const char kFirstRequest[] = "GET getsessionid1 HTTP/1.0";
// The portal tells the two steps apart by the lower-case version of the second one.
const char kSecondRequest[] = "GET getsessionid1 http/1.0";
const char kFinishRequest[] = "GET finishSession HTTP/1.0";
const char kReaderEntry[] = "config.smartcard.ReaderName";

// Four minutes, given to each write and each read separately, so a logon with two of each can take
// longer in total.
constexpr int kTimeoutMs = 240000;
// Hex digits, so the challenge is 32 bytes long.
constexpr int kChallengeDigits = 64;

bool holdsLineBreak(const std::string& value) {
    return value.find_first_of("\r\n") != std::string::npos;
}

// Empty text passes as well, since there is no character to object to.
bool isHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The text of root/path..., empty when an element is missing.
QString textAt(const QDomDocument& document, std::initializer_list<const char*> path) {
    // The walk starts at the root element, so the path names its descendants: {"response",
    // "success"} is root/response/success.
    QDomNode node = document.documentElement();
    for (const char* name : path) {
        if (node.isNull())
            return {};
        node = node.namedItem(QString::fromLatin1(name));
    }
    return node.isNull() ? QString() : node.toElement().text();
}

// The number under which doChallengeResponse reports a failed signature step.
int reportedSignError(int extendErrorNo) {
    // Numbers absent from the table, such as 20 (card does not open), 25 (no PIN) or 49 (line
    // break), become 40. The card's own signature failure, which is 40 there, becomes 12, so the
    // two stay distinct.
    static const std::pair<int, int> table[] = {
        {10, 2}, {15, 1}, {45, 4}, {100, 100}, {101, 101}, {40, 12},
    };
    for (const auto& [extended, reported] : table)
        if (extendErrorNo == extended)
            return reported;
    return 40;
}

// Translates the portal's Error header into this class's error number: "39" gives 139 and "284"
// gives 184. An unknown code, or the empty text used when the header is missing, gives 120.
int refusalError(const std::string& code) {
    static const std::pair<const char*, int> table[] = {
        {"39", 139},  {"40", 140},  {"41", 141},  {"50", 150},
        {"284", 184}, {"281", 181}, {"282", 182},
    };
    for (const auto& [text, number] : table)
        if (code == text)
            return number;
    return 120;
}

} // namespace

TCRSessionID1::TCRSessionID1() = default;
TCRSessionID1::~TCRSessionID1() = default;

std::string TCRSessionID1::portalModulus() {
    return WEBDESK_PORTAL_MODULUS;
}

std::string TCRSessionID1::portalExponent() {
    // Hex text like the modulus; 0x010001 is 65537.
    return "010001";
}

// Returns 1 with the session document in response, the session key in sessionID and the card
// holder's data in certData. On failure all three come back empty. sessionID is purely an output:
// the key is drawn here and not received from the portal.
int TCRSessionID1::doChallengeResponse(std::string& response, std::string& sessionID,
                                       std::map<std::string, std::string>& certData,
                                       TConnection* remote, TShelf* shelf, std::string pin) {
    // Each guard is declared after the string it watches, so it is destroyed first and still finds
    // the string alive. Keep that order when adding secrets.
    TWipeGuard pinGuard(pin);
    std::string clientRandom;
    TWipeGuard randomGuard(clientRandom);
    std::string plain;
    TWipeGuard plainGuard(plain);
    std::string challenge;
    TWipeGuard challengeGuard(challenge);

    // Nothing of a failed logon stays with the caller.
    auto discard = [&]() {
        // clear() only resets the length and leaves the key's characters in memory, hence the wipe
        // before it.
        if (!sessionID.empty())
            OPENSSL_cleanse(sessionID.data(), sessionID.size());
        sessionID.clear();
        response.clear();
        certData.clear();
        return 0;
    };
    auto fail = [&](const std::string& location, int errorNo, const std::string& message,
                    const std::string& desc) {
        setLastError(location, errorNo, message, desc);
        return discard();
    };

    certData.clear();
    response.clear();
    if (remote == nullptr)
        return fail(kDoSignature, 17, "error while sending the request to the remote host", "");

    // 24 bytes become 48 hex digits. The whole text goes to the portal and the caller, while the
    // 3DES steps use only its first 32 digits.
    if (randomGen.getRandom(sessionID, 24) != 1)
        return fail(kDoName, 10, "can not generate random", "");
    if (randomGen.getRandom(clientRandom, 16) != 1)
        return fail(kDoName, 11, "can not generate random", "");

    // The random number comes first and the key second: 32 + 48 = 80 hex digits.
    plain = clientRandom + sessionID;
    std::string body;
    if (encryptRSATransfer(body, plain, portalModulus(), portalExponent()) != 1)
        return fail(kDoName, 15, "can not encrypt body", "rsa encryption of session key failed");

    THTTPAnalyzer analyzer;
    std::map<std::string, std::string> header{{"Content-length", std::to_string(body.size())}};
    std::string request;
    if (analyzer.makeHTTP(kFirstRequest, header, body, request, 0) != 1)
        return fail(kDoSignature, 16, "can not create http paket", "");
    if (remote->write(request, kTimeoutMs) != 1)
        return fail(kDoSignature, 17, "error while sending the request to the remote host",
                    request);

    std::string buffer;
    int state = 0;
    if (readUntilStateIs(THTTPAnalyzer::stateComplete, &analyzer, remote, buffer, state, 0,
                         kTimeoutMs) != 1)
        return fail(kDoSignature, 20, "no valid response from server", "");
    // readChallengeAnswer has recorded its own error, so only the outputs are discarded here; fail
    // would add a second entry.
    if (readChallengeAnswer(challenge, buffer, sessionID) != 1)
        return discard();

    // Drops the first request's Content-length, which would be wrong for the second request with
    // its empty body.
    header.clear();
    if (extendHeaderWithSignature(challenge, shelf, header, pin, 0, "") != 1) {
        // Takes the signature step's error and reports it again under this method's numbering. The
        // description is passed on only for PIN errors: with 101 it holds the tries left, if the
        // card tells them.
        std::string location, message, desc;
        int errorNo = 0;
        getLastError(location, errorNo, message, desc);
        const int reported = reportedSignError(errorNo);
        return fail(kDoSignature, reported, "can not sign challenge",
                    reported == 100 || reported == 101 ? desc : "");
    }
    printMap(header);
    // The signature step was given an empty prefix, so its entries are found under their plain
    // names.
    certData["CertType"] = header["Certificate-version"];
    certData["CardSN"] = header["CardSerialNumber"];

    if (analyzer.makeHTTP(kSecondRequest, header, "", request, 0) != 1)
        return fail(kDoSignature, 45, "can not create http paket", "");
    if (remote->write(request, kTimeoutMs) != 1)
        return fail(kDoSignature, 50, "error while sending the request to the remote host",
                    request);
    // Buffer and state start afresh, so that nothing of the first answer is carried into reading
    // the second.
    buffer.clear();
    state = 0;
    if (readUntilStateIs(THTTPAnalyzer::stateComplete, &analyzer, remote, buffer, state, 0,
                         kTimeoutMs) != 1)
        return fail(kDoSignature, 55, "no valid response from server", "");
    if (readSessionAnswer(response, certData, buffer, sessionID, clientRandom) != 1)
        return discard();
    return 1;
}

// Extracts the challenge from the portal's first answer: RSA decryption of the body, then 3DES
// decryption of its last 64 digits with the session key. On success challenge holds 64 characters
// of hex text; on failure it is wiped and empty.
int TCRSessionID1::readChallengeAnswer(std::string& challenge, const std::string& answer,
                                       const std::string& sessionKey) {
    auto fail = [&](const std::string& location, int errorNo, const std::string& message,
                    const std::string& desc) {
        setLastError(location, errorNo, message, desc);
        if (!challenge.empty())
            OPENSSL_cleanse(challenge.data(), challenge.size());
        challenge.clear();
        return 0;
    };
    challenge.clear();
    THTTPAnalyzer analyzer;
    std::string statusLine;
    std::map<std::string, std::string> answerHeader;
    std::string answerBody;
    if (analyzer.parseHTTP(answer, statusLine, answerHeader, answerBody) != 1)
        return fail(kDoSignature, 25, "can not parse http protocol paket", "");
    std::vector<std::string> words;
    if (analyzer.parseFirstLine(statusLine, words) != 1 || words.size() < 3)
        return fail(kDoSignature, 30, "status line of server response is invalid", statusLine);
    // At this step 401 is the good case, since the portal sends its challenge as a demand for
    // authorization. Even a 200 is an error here.
    if (words[1] != "401")
        return fail(kDoName, 32, "authorization required expected",
                    "code 401 expected but " + words[1] + " received");

    std::string payload;
    TWipeGuard payloadGuard(payload);
    // The length check must come before the substr below: for a shorter payload, size minus 64
    // would wrap around to a huge position and substr would throw.
    if (decryptRSATransfer(payload, answerBody, portalModulus(), portalExponent()) != 1 ||
        payload.size() < kChallengeDigits)
        return fail(kDoSignature, 37, "decryption of challenge failed", "");
    // Only the first 16 key bytes take part; the base library refuses longer keys.
    std::string desKey = sessionKey.substr(0, 32);
    TWipeGuard desKeyGuard(desKey);
    // The challenge sits at the end of the payload; with 256 digits, decryption starts at position
    // 192.
    challenge = decrypt3DESECBHex(payload.substr(payload.size() - kChallengeDigits), desKey);
    // Anything but 32 bytes cannot be the server's challenge (non-hex digits in the payload).
    if (challenge.size() != kChallengeDigits)
        return fail(kDoSignature, 37, "decryption of challenge failed", "");
    return 1;
}

// Accepts the portal's second answer only if it has status 200, decrypts to a readable document,
// repeats the client's random number and names the card holder. response and certData may be
// partly filled when it returns 0; doChallengeResponse then empties them.
int TCRSessionID1::readSessionAnswer(std::string& response,
                                     std::map<std::string, std::string>& certData,
                                     const std::string& answer, const std::string& sessionKey,
                                     const std::string& clientRandom) {
    auto fail = [&](const std::string& location, int errorNo, const std::string& message,
                    const std::string& desc) {
        setLastError(location, errorNo, message, desc);
        return 0;
    };
    THTTPAnalyzer analyzer;
    std::string statusLine;
    std::map<std::string, std::string> answerHeader;
    std::string answerBody;
    if (analyzer.parseHTTP(answer, statusLine, answerHeader, answerBody) != 1)
        return fail(kDoSignature, 60, "can not parse http protocol paket", "");
    std::vector<std::string> words;
    if (analyzer.parseFirstLine(statusLine, words) != 1 || words.size() < 3)
        return fail(kDoSignature, 65, "status line of server response is invalid", statusLine);
    if (words[1] != "200") {
        auto error = answerHeader.find("Error");
        const std::string code = error != answerHeader.end() ? error->second : "";
        printMap(answerHeader);
        return fail(kDoName, refusalError(code), "get session id failed", "");
    }

    std::string payload;
    TWipeGuard payloadGuard(payload);
    if (decryptRSATransfer(payload, answerBody, portalModulus(), portalExponent()) != 1)
        return fail(kDoSignature, 68, "decryption of response failed", "");
    // The same 32 digits that decrypted the challenge; both sides must cut the key alike.
    std::string desKey = sessionKey.substr(0, 32);
    TWipeGuard desKeyGuard(desKey);
    std::string documentHex;
    TWipeGuard documentHexGuard(documentHex);
    // The document is padded before encryption, and a wrong key usually shows here first because
    // the padding does not fit.
    if (removeISOPadding(documentHex, decrypt3DESECBHex(payload, desKey)) != 1)
        return fail(kDoName, 69, "body contains no valid data (removeISOPadding failed)", "");
    const std::string documentText = hexToBin(documentHex);
    QDomDocument document;
    // isHex stands first so that a conversion from other characters is never parsed as a document.
    if (!isHex(documentHex) || !TSessionDocuments::readAnswer(document, documentText))
        return fail(kDoName, 69, "body contains no valid xmlDocument or wrong sessionkey", "");
    response = documentText;

    const std::string random = qstringToString(textAt(document, {"response", "data", "random"}));
    // Ties the answer to this logon: the number was drawn for this run and sent encrypted in the
    // first request. The comparison is exact, so the same digits in lower case would fail.
    if (random != clientRandom)
        return fail(kDoName, 70, "comparing random numbers failed", "");

    std::map<std::string, std::string> subject;
    std::vector<std::string> missing;
    // These values come from the answer's headers, not from the decrypted document. All four are
    // required; any name left in missing ends the logon.
    analyzer.parseForParameters(answer,
                                {"SubjectID", "SubjectVName", "SubjectName", "CertSerialNumber"},
                                subject, missing, 1);
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing)
            names += name;
        return fail(kDoName, 75, "some header are missing  ", "missing headers: " + names);
    }
    for (const auto& [name, value] : subject)
        // Every later reader (documents, web headers) takes these as one line.
        if (holdsLineBreak(value))
            return fail(kDoName, 76, "header value holds a line break", name);
    // parseForParameters files its results under upper-case names, whatever case was asked for.
    certData["SubjectID"] = subject["SUBJECTID"];
    certData["SubjectName"] = subject["SUBJECTNAME"];
    certData["SubjectVName"] = subject["SUBJECTVNAME"];
    certData["CertSerialNumber"] = subject["CERTSERIALNUMBER"];
    std::map<std::string, std::string> blocked;
    analyzer.parseForParameters(answer, {"CardIsBlocked", "CertIsBlocked"}, blocked, missing, 1);
    // Both block marks are optional: an absent one, or one with a line break, becomes an empty
    // string instead of failing the logon. That is why missing is not checked after this lookup.
    certData["CardIsBlocked"] =
        holdsLineBreak(blocked["CARDISBLOCKED"]) ? "" : blocked["CARDISBLOCKED"];
    certData["CertIsBlocked"] =
        holdsLineBreak(blocked["CERTISBLOCKED"]) ? "" : blocked["CERTISBLOCKED"];
    return 1;
}

// Opens reader and card, verifies the PIN, signs the challenge's SHA-1 digest and puts signature,
// certificate data and card number into header. An empty pin means the shelf's "pin" entry is
// used. The shelf's mutex must not be held by the caller, because the lookups here take it
// themselves.
int TCRSessionID1::extendHeaderWithSignature(std::string& challenge, TShelf* shelf,
                                             std::map<std::string, std::string>& header,
                                             std::string pin, int clearHeader,
                                             std::string headerPrefix) {
    TWipeGuard pinGuard(pin);
    TDeviceManager deviceManager;
    TCryptoCardManager cardManager;
    ADevice* device = nullptr;
    ACryptoCard* card = nullptr;
    // Tells finish whether close() is due: a card object that was created but failed to open is
    // only released.
    bool cardOpen = false;

    // Every way out closes what was opened, in reverse order.
    auto finish = [&](int result) {
        if (card != nullptr) {
            if (cardOpen)
                card->close();
            // The card was created on top of the device, so it must go before the device does.
            cardManager.closeCryptoCard(&card);
        }
        if (device != nullptr)
            TDeviceManager::closeDevice(&device);
        return result;
    };
    auto fail = [&](int errorNo, const std::string& message, const std::string& desc) {
        setLastError(kExtend, errorNo, message, desc);
        return finish(0);
    };

    if (clearHeader != 0)
        header.clear();
    // Stays empty without a shelf or without the entry; openDevice then gets an empty name.
    std::string readerName;
    if (shelf != nullptr)
        shelf->getEntry(kReaderEntry, readerName, 1);
    if (deviceManager.openDevice(&device, readerName) != 1)
        return fail(10, "failed to open device " + readerName, "");
    int recognised = 0;
    try {
        recognised = cardManager.openCryptoCard(&card, device, 0);
    } catch (...) {
        // A card class's constructor may throw past the manager; the card counts as unusable.
        card = nullptr;
    }
    if (recognised != 1 || card == nullptr)
        return fail(15, "can not instanciate crypto card", "maybe card not supported");
    if (card->open() != 1)
        return fail(20, "can not open card", "open() failed");
    cardOpen = true;
    // The shelf's PIN is copied into the same variable, so pinGuard covers it too. A missing entry
    // gives error 25, an entry that exists but is empty gives 30.
    if (pin.empty()) {
        if (shelf == nullptr || shelf->getEntry("pin", pin, 1) != 1)
            return fail(25, "no pin provided", "no pin");
        if (pin.empty())
            return fail(30, "no pin provided or pin request canceled", "");
    }
    std::string cardSN;
    if (card->getCardSN(cardSN) != 1)
        return fail(45, "read cardSN failed", "");
    int pinStateIsKnown = 0;
    int triesLeft = 0;
    // Must precede performSign, so that no signature is requested without a verified PIN. Known
    // state with 0 tries gives 100; known state with 2 tries gives 101 with "2" as description.
    if (card->verifyPIN(pinStateIsKnown, triesLeft, pin, "") != 1) {
        if (pinStateIsKnown != 0 && triesLeft == 0)
            return fail(100, "pin is blocked", "");
        // A card that keeps its count to itself (the M4 family) leaves the tries unknown: they
        // are not reported as 0, which would read as a blocked PIN.
        return fail(101, "verify pin failed",
                    pinStateIsKnown != 0 ? std::to_string(triesLeft) : "");
    }
    const std::string digest = calculateSHA1Hex(challenge);
    std::string signature;
    if (card->performSign(digest, signature, 0) != 1)
        return fail(40, "perform signature failed", "");
    std::string certType;
    if (card->readCertType(certType) != 1)
        return fail(46, "readCertType failed", "");
    std::string certSerial;
    if (card->readCertSerialNo(certSerial) != 1)
        return fail(48, "readCertSerialNo failed", "");
    // These go out as header lines: a line break would let the card forge further headers.
    for (const std::string* value : {&signature, &certType, &cardSN, &certSerial})
        if (holdsLineBreak(*value))
            return fail(49, "card data holds a line break", "");

    // Written only after every card read and check has succeeded, so a failure adds no partial set
    // of entries. The prefix is put before each name: "X-" would give "X-Data-signature".
    header[headerPrefix + "Data-signature"] = signature;
    header[headerPrefix + "Certificate-version"] = certType;
    header[headerPrefix + "CardSerialNumber"] = cardSN;
    header[headerPrefix + "Certificate-serialnumber"] = certSerial;
    return finish(1);
}

// Sends userData to the portal and leaves the judgement of the reply to readFinishAnswer. response
// is not touched unless a readable document arrives.
int TCRSessionID1::finishSession(std::string& response, std::string userData, TConnection* remote,
                                 TShelf* /*shelf*/) {
    std::string body;
    // The data travels as hex digits inside the RSA layer; readFinishAnswer undoes the same two
    // layers for the reply.
    if (encryptRSATransfer(body, binToHex(userData), portalModulus(), portalExponent()) != 1) {
        setLastError(kFinish, 15, "can not encrypt body", "rsa encryption of session key failed");
        return 0;
    }
    THTTPAnalyzer analyzer;
    std::string request;
    if (analyzer.makeHTTP(kFinishRequest, {{"Content-length", std::to_string(body.size())}}, body,
                          request, 0) != 1) {
        setLastError(kFinish, 16, "can not create http paket", "");
        return 0;
    }
    // A missing connection is tested first and reported with the same number as a failed write.
    if (remote == nullptr || remote->write(request, kTimeoutMs) != 1) {
        setLastError(kFinish, 17, "error while sending the request to the remote host", request);
        return 0;
    }
    std::string buffer;
    int state = 0;
    if (readUntilStateIs(THTTPAnalyzer::stateComplete, &analyzer, remote, buffer, state, 0,
                         kTimeoutMs) != 1) {
        setLastError(kFinish, 20, "no valid response from server", "");
        return 0;
    }
    return readFinishAnswer(response, buffer);
}

// Returns 1 only if the decrypted document has a success element with a number other than 0. The
// later checks have numbers of their own, so a caller can tell an unreadable reply (68, 69) from a
// refusal (85).
int TCRSessionID1::readFinishAnswer(std::string& response, const std::string& answer) {
    THTTPAnalyzer analyzer;
    std::string statusLine;
    std::map<std::string, std::string> answerHeader;
    std::string answerBody;
    if (analyzer.parseHTTP(answer, statusLine, answerHeader, answerBody) != 1) {
        setLastError(kFinish, 25, "can not parse http protocol paket", "");
        return 0;
    }
    if (answerBody.empty()) {
        setLastError(kFinish, 35, "server sends empty answer", "");
        return 0;
    }
    std::string payload;
    if (decryptRSATransfer(payload, answerBody, portalModulus(), portalExponent()) != 1) {
        setLastError(kFinish, 68, "decryption of response failed", "");
        return 0;
    }
    // There is no 3DES layer or padding here: RSA decryption yields the document's hex digits
    // directly.
    const std::string documentText = hexToBin(payload);
    QDomDocument document;
    if (!isHex(payload) || !TSessionDocuments::readAnswer(document, documentText)) {
        setLastError(kFinish, 69, "body contains no valid xmlDocument", "");
        return 0;
    }
    // Set before success is examined, so the caller can read the portal's document even when the
    // result is 0.
    response = documentText;
    const QString success = textAt(document, {"response", "success"});
    if (success.isEmpty()) {
        setLastError(kFinish, 75, "xmlDocumenthas unknown structure ", "");
        return 0;
    }
    bool ok = false;
    // The number must fill the element: "1" succeeds, "0" is a refusal with error 85, and "yes"
    // leaves ok false and gives 80.
    const int value = success.toInt(&ok, 10);
    if (!ok) {
        setLastError(kFinish, 80, "param success in xmlDocument is no integer", "");
        return 0;
    }
    if (value == 0) {
        setLastError(kFinish, 85, "finishSession failed", "");
        return 0;
    }
    return 1;
}
