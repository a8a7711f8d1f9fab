// Client side of the session-id exchange with the portal server: the card-signed logon
// ("getsessionid1") and the end of a session ("finishSession").
#pragma once

#include "tnettools.h"
#include "trandomgen.h"

#include <map>
#include <string>

class TConnection;
class TShelf;

class TCRSessionID1 : public TNetTools {
public:
    TCRSessionID1();
    ~TCRSessionID1() override;

    // 1 on success: response holds the portal's session document (Latin-1), sessionID the
    // session key of this logon (48 hex digits), certData the card and holder data. On 0 all
    // three are empty and the newest error entry says why. remote stays open either way.
    int doChallengeResponse(std::string& response, std::string& sessionID,
                            std::map<std::string, std::string>& certData, TConnection* remote,
                            TShelf* shelf, std::string pin);
    // Signs the challenge (hex) with the card in the shelf's reader and adds the four card
    // headers, each name behind headerPrefix.
    int extendHeaderWithSignature(std::string& challenge, TShelf* shelf,
                                  std::map<std::string, std::string>& header, std::string pin,
                                  int clearHeader, std::string headerPrefix);
    // 1 when the portal confirms the end of the session; response receives its document.
    int finishSession(std::string& response, std::string userData, TConnection* remote,
                      TShelf* shelf);

    // The reading steps of the two exchanges, on one whole HTTP answer of the portal each; the
    // exchanges above call them on what they read, the fuzz target on its own bytes. 1 on
    // success; on 0 the newest error entry is the one the exchange leaves.
    // The answer to the first logon request (401): challenge receives the portal's challenge
    // (64 hex digits) from the body under the session key.
    int readChallengeAnswer(std::string& challenge, const std::string& answer,
                            const std::string& sessionKey);
    // The answer to the signed request (200): response receives the session document,
    // certData the subject headers and the blocking flags. The document must hold the client's
    // random. On 0 certData is untouched, response may hold a document that was refused.
    int readSessionAnswer(std::string& response, std::map<std::string, std::string>& certData,
                          const std::string& answer, const std::string& sessionKey,
                          const std::string& clientRandom);
    // The answer to finishSession; response receives its document once it is one.
    int readFinishAnswer(std::string& response, const std::string& answer);

    // The portal's public key: modulus as 512 lower-case hex digits, fixed at build time.
    static std::string portalModulus();
    static std::string portalExponent();

private:
    TRandomGen randomGen;
};
