/*
 * Generates a key pair on the card in one exchange: startKeyGeneration sends the command, and
 * modulusFromAnswer takes the modulus out of its answer.
 */
#include "tgpk16000.h"

namespace {
const string kLocation = ".\\src\\tgpk16000.cpp:";
}

TGPK16000::TGPK16000(ADevice* device, int keepOpen) : TGPK8000(device, keepOpen) {}

TGPK16000::~TGPK16000() = default;

int TGPK16000::createPrivateKeyFile(string& modulus, string& exponent, string fid,
                                    int savePublicKeyOnCard, int keySize, int maxGenerationTime) {
    (void)maxGenerationTime;
    const string location = kLocation + "createPrivateKeyFile(string fid,int keySize)";
    modulus.clear();
    exponent.clear();
    // Le 0x82: the card answers the generation itself with the public key.
    string data;
    if (startKeyGeneration(data, location, std::move(fid), savePublicKeyOnCard, keySize, "82") != 1)
        return 0;
    if (modulusFromAnswer(modulus, data) != 1) {
        setLastError(location, 40, "Response after key generation does not correspond to keySize",
                     "");
        return 0;
    }
    // The exponent is not read from the answer but set to 65537, and only after the modulus was
    // accepted; until then it stays empty.
    exponent = "010001";
    return 1;
}
