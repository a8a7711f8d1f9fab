#pragma once

#include "tgpk2000.h"

#include <functional>
#include <string>

using std::string;

// The GPK8000 additions to the GPK2000 command set: signing with a key file of the card and
// generating a key pair on the card, whose public key the card hands out only once the
// generation has finished, so the host asks for it again every five seconds.
class TGPK8000 : public TGPK2000 {
public:
    // Waits between two requests for the generated key; tests put in one that does not sleep.
    using Sleeper = std::function<void(int milliseconds)>;

    // Throws TPXConstructorException as the card session does.
    TGPK8000(ADevice* device, int keepOpen);
    ~TGPK8000() override;

    // hashValue most significant byte first; the card gets it the other way round.
    int initHashedData(string hashValue);
    // hashedByCard 0: data is the hash value; otherwise the card hashes data itself.
    int rsaSign(string& signature, string fid, string data, int rsaLength, int rsaPaddingMode,
                int hashedByCard);
    // keySize in bytes (128 only); modulus most significant byte first, exponent "010001".
    // Blocks for up to about maxGenerationTime + 5 seconds.
    int createPrivateKeyFile(string& modulus, string& exponent, string fid, int savePublicKeyOnCard,
                             int keySize, int maxGenerationTime);

    void setSleeper(Sleeper sleeper);

protected:
    // Checks the key size and the flag and sends the key-generation command with Le le ("" for
    // none); answer holds the data the card sent with it.
    int startKeyGeneration(string& answer, const string& location, string fid,
                           int savePublicKeyOnCard, int keySize, const string& le);
    // Takes the modulus out of the card's public-key answer; 0 when the answer is too short.
    static int modulusFromAnswer(string& modulus, const string& answer);

private:
    Sleeper sleep;
};
