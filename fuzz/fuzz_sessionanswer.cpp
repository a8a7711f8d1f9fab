// Feeds arbitrary bytes as the portal's answers to the session-id client: the 401 answer with the
// challenge, the 200 answer with the session document and the subject headers, the answer to
// finishSession; then builds the documents that a logon leaves from what was accepted.
//
// The first byte chooses: bits 0-1 the answer (0 challenge, 1 session, 2 and 3 finish), bit 2 how
// the body is made. Clear: the rest is the whole answer as it came off the wire (the seeds'
// bodies are made with the test portal's key by tools/make-portal-seeds.py). Set: the rest is a
// head and the plain payload behind its blank line, and the target encodes the payload as the
// portal does (triple DES under the session key, then the RSA transfer format with the test
// portal's private key), so that mutations reach past the decoding.
//
// Beyond "no crash": a failed reading leaves an error entry and nothing half-read; an accepted
// one gives what the exchange promises; no error entry holds the session key or the client's
// random unless the answer itself held it.
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "tcrsessionid1.h"
#include "tsessiondocuments.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDomDocument>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#ifndef PORTAL_KEY
#error "PORTAL_KEY must name the test portal's private key"
#endif

namespace {

// The values of the exchange that the seeds were made with.
const std::string kSessionKey = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";
const std::string kClientRandom = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
constexpr std::size_t kMostPlain = 768;

// The test portal's private exponent as hex; empty when the build's portal key is another one.
std::string privateExponent;

void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void loadPortalKey() {
    std::FILE* file = std::fopen(PORTAL_KEY, "r");
    if (file == nullptr)
        return;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    if (key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1) {
        char* nHex = BN_bn2hex(n);
        char* dHex = BN_bn2hex(d);
        if (lower(nHex) == TCRSessionID1::portalModulus())
            privateExponent = dHex;
        OPENSSL_free(nHex);
        OPENSSL_free(dHex);
    }
    BN_free(n);
    BN_free(d);
    EVP_PKEY_free(key);
}

// The body as the portal would send it for the plain payload; empty when it cannot be made.
std::string encodeBody(int reader, const std::string& plain) {
    const std::string desKey = kSessionKey.substr(0, 32);
    std::string payloadHex;
    if (reader == 0) {
        // The challenge: whole blocks under the session key, no padding.
        std::string blocks = plain;
        blocks.append((8 - blocks.size() % 8) % 8, '\0');
        payloadHex = encrypt3DESECBHex(binToHex(blocks), desKey);
    } else if (reader == 1) {
        std::string padded;
        if (addISOPadding(padded, binToHex(plain), 8) != 1)
            return {};
        payloadHex = encrypt3DESECBHex(padded, desKey);
    } else {
        payloadHex = binToHex(plain);
    }
    std::string body;
    if (payloadHex.empty() ||
        encryptRSATransfer(body, payloadHex, TCRSessionID1::portalModulus(), privateExponent) != 1)
        return {};
    return body;
}

void checkNoSecret(TCRSessionID1& client, const std::string& answer) {
    std::string dump;
    client.getErrorDump(dump, 0, "\n");
    dump = lower(dump);
    const std::string heard = lower(answer);
    for (const std::string& secret : {kSessionKey, kSessionKey.substr(0, 32), kClientRandom}) {
        const std::string s = lower(secret);
        if (dump.find(s) != std::string::npos && heard.find(s) == std::string::npos)
            fault("a secret of the exchange in an error entry");
    }
}

int lastErrorNo(TCRSessionID1& client) {
    std::string location, message, desc;
    int errorNo = 0;
    client.getLastError(location, errorNo, message, desc);
    return errorNo;
}

bool holdsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

void readChallenge(TCRSessionID1& client, const std::string& answer) {
    std::string challenge = "left over";
    if (client.readChallengeAnswer(challenge, answer, kSessionKey) != 1) {
        if (!challenge.empty() || lastErrorNo(client) == 0)
            fault("a refused challenge answer left a challenge or no error entry");
        return;
    }
    if (challenge.size() != 64 ||
        challenge.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        fault("an accepted challenge that is not 64 hex digits");
}

// The documents of a logon, built from an accepted answer, read back as the window does.
void buildDocuments(const std::string& response, const std::map<std::string, std::string>& cert) {
    QDomDocument answer;
    if (!answer.setContent(QString::fromLatin1(response)))
        fault("an accepted session document that does not parse");
    if (TSessionDocuments::answerText(answer, {"response", "data", "random"}).toStdString() !=
        kClientRandom)
        fault("an accepted session document without the client's random");
    const QDomDocument user = TSessionDocuments::userData(answer, cert);
    const QDomDocument session = TSessionDocuments::sessionData(answer, kSessionKey);
    if (TSessionDocuments::userId(user) !=
        TSessionDocuments::answerText(answer, {"response", "data", "subjectid"}))
        fault("the user document lost the subject id");
    if (session.documentElement().firstChildElement("key").text().toStdString() != kSessionKey)
        fault("the session document lost the session key");
    QString host;
    int port = -1;
    int mode = -1;
    TSessionDocuments::guiServer(answer, host, port, mode);
    if (mode != 0 && mode != 1)
        fault("a gui server mode other than 0 or 1");
    TSessionDocuments::applications(answer);
    TSessionDocuments::portalRequest(TSessionDocuments::userId(user));
}

void readSession(TCRSessionID1& client, const std::string& answer) {
    std::string response;
    std::map<std::string, std::string> certData{{"CertType", "1"}, {"CardSN", "0102"}};
    const auto before = certData;
    if (client.readSessionAnswer(response, certData, answer, kSessionKey, kClientRandom) != 1) {
        if (certData != before || lastErrorNo(client) == 0)
            fault("a refused session answer changed the card data or left no error entry");
        return;
    }
    if (response.empty() || certData.size() != before.size() + 6)
        fault("an accepted session answer without its document or subject data");
    for (const auto& [name, value] : certData)
        if (holdsLineBreak(value))
            fault("a line break in the accepted subject data");
    buildDocuments(response, certData);
}

void readFinish(TCRSessionID1& client, const std::string& answer) {
    std::string response;
    if (client.readFinishAnswer(response, answer) != 1) {
        if (lastErrorNo(client) == 0)
            fault("a refused finish answer without an error entry");
        return;
    }
    if (response.find("success") == std::string::npos)
        fault("an accepted finish answer without its success element");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client lists refused headers on standard output; keep the fuzzer fast.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    loadPortalKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int reader = std::min(data[0] & 3, 2);
    std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 4) != 0) {
        const std::size_t headEnd = answer.find("\r\n\r\n");
        if (privateExponent.empty() || headEnd == std::string::npos ||
            answer.size() - headEnd - 4 > kMostPlain)
            return 0;
        const std::string body = encodeBody(reader, answer.substr(headEnd + 4));
        if (body.empty())
            return 0;
        answer = answer.substr(0, headEnd + 4) + body;
    }
    TCRSessionID1 client;
    if (reader == 0)
        readChallenge(client, answer);
    else if (reader == 1)
        readSession(client, answer);
    else
        readFinish(client, answer);
    checkNoSecret(client, answer);
    return 0;
}
