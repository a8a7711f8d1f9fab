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

    // The portal's public key: modulus as 512 lower-case hex digits, fixed at build time.
    static std::string portalModulus();
    static std::string portalExponent();

private:
    TRandomGen randomGen;
};
