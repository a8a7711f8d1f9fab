#pragma once

#include "tgpk8000.h"

#include <string>

using std::string;

// The GPK16000 card: the GPK8000 command set, except that the key-generation command returns
// the public key in its own answer.
class TGPK16000 : public TGPK8000 {
public:
    // Throws TPXConstructorException as the card session does.
    TGPK16000(ADevice* device, int keepOpen);
    ~TGPK16000() override;

    // Hides the polling form of the base; maxGenerationTime is accepted and not used.
    int createPrivateKeyFile(string& modulus, string& exponent, string fid, int savePublicKeyOnCard,
                             int keySize, int maxGenerationTime);
};
