/*
 * Signs with a key file of the card and has the card generate RSA key pairs, building on the
 * commands inherited from TGPK2000. Signing runs in a fixed order, because each command relies on
 * what the one before left in the card: rsaSign selects the key file, loads the hash or the data,
 * then asks for the signature. Key generation is started once and then polled with getResponse,
 * pausing through the replaceable sleep function, until the public key arrives or the time is used
 * up.
 */
#include "tgpk8000.h"

#include "gpkcommon.h"
#include "pxtoolbox.h"

#include <chrono>
#include <thread>

using gpk::byteHex;

namespace {
const string kLocation = ".\\src\\tgpk8000.cpp:";
// This is 65537 in hex. It is reported as a constant; the card's answer is read only for the
// modulus.
const string kPublicExponent = "010001";
// The public-key answer: two bytes the host skips, then the 128-byte modulus, least
// significant byte first.
constexpr int kPublicKeyAnswerBytes = 0x82;
constexpr int kPollMilliseconds = 5000;
// The same pause as kPollMilliseconds, in seconds. Change both together, or the time limit is
// counted wrongly.
constexpr int kPollSeconds = 5;

void sleepFor(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace

TGPK8000::TGPK8000(ADevice* device, int keepOpen) : TGPK2000(device, keepOpen), sleep(sleepFor) {}

TGPK8000::~TGPK8000() = default;

void TGPK8000::setSleeper(Sleeper sleeper) {
    // An empty sleeper brings back the real wait, so sleep can always be called; calling an empty
    // std::function would throw.
    sleep = sleeper ? std::move(sleeper) : Sleeper(sleepFor);
}

int TGPK8000::initHashedData(string hashValue) {
    const string location = kLocation + "initHashedData(string hashValue)";
    hashValue = removeBlanks(hashValue);
    if (hashValue.size() % 2 != 0 || !gpk::isHex(hashValue)) {
        setLastError(location, 0, "Param hashValue has uneven nr. of characters. It must be hex",
                     "hashValue: " + hashValue);
        return 0;
    }
    const int n = static_cast<int>(hashValue.size() / 2);
    if (n > 255) {
        setLastError(location, 3, "Param Error: hashValue must not exceed 255 bytes",
                     "hashValue bytes: " + intToString(n));
        return 0;
    }
    string data;
    // A 20-byte hash gives 80EA0000, the length 14 and then the bytes in reverse, so a value that
    // begins with 01 02 travels with 02 01 at its end.
    return gpk::sendChecked(*this, data, "80EA0000" + byteHex(n) + swapByteOrder(hashValue),
                            location, 1, 2, gpk::returnCodeFailure);
}

int TGPK8000::rsaSign(string& signature, string fid, string data, int rsaLength, int rsaPaddingMode,
                      int hashedByCard) {
    const string location = kLocation + "rsaSign(string &signature,string fid,string data,int "
                                        "rsaLength,int rsaPaddingMode,int hashedByCard)";
    fid = removeBlanks(fid);
    if (fid.size() != 4) {
        setLastError(location, 0, "Param Error: fid not 2 bytes long, as hex", "fid: " + fid);
        return 0;
    }
    string sfid;
    if (calculateSFID(sfid, fid) != 1) {
        setLastError(location, 1, "Call of method calculateSFID() failed", "fid:" + fid);
        return 0;
    }
    // The key file is named only in this step. The load and sign calls below carry no file ID, so
    // they must follow it.
    if (selectCryptoContext(sfid, 0x12) != 1) {
        setLastError(location, 2, "Call of method selectCryptoContext failed",
                     "FID: " + fid + ", -> SFID: " + sfid + ", algo: 0x12");
        return 0;
    }
    data = removeBlanks(data);
    if (hashedByCard != 0) {
        if (putCryptoData(data) != 1) {
            setLastError(location, 3, "call of method putCryptoData failed", "data:" + data);
            return 0;
        }
    } else if (initHashedData(data) != 1) {
        setLastError(location, 4, "Call of method initHashedData failed", "data: " + data);
        return 0;
    }
    if (pkSign(signature, rsaLength, rsaPaddingMode) != 1) {
        setLastError(location, 5, "Call of method pkSign failed",
                     "rsaLength: " + intToString(rsaLength) +
                         ", rsaPaddingMode: " + intToString(rsaPaddingMode));
        return 0;
    }
    return 1;
}

int TGPK8000::startKeyGeneration(string& answer, const string& location, string fid,
                                 int savePublicKeyOnCard, int keySize, const string& le) {
    answer.clear();
    // The requested answer length and the cut in modulusFromAnswer fit a 128-byte modulus only, so
    // another size would need changes there too.
    if (keySize != 128) {
        setLastError(location, 0, "Other keySizes than 128 bytes not supported yet", "");
        return 0;
    }
    string sfid;
    if (calculateSFID(sfid, std::move(fid)) != 1) {
        setLastError(location, 5, "Call to method calculateSFID failed", "");
        return 0;
    }
    if (!gpk::isHexOf(sfid, 2)) {
        setLastError(location, 10,
                     "Param Error: fid represents no valid fileID. Conversion of shortFileID from "
                     "hex to int failed",
                     "");
        return 0;
    }
    int value = hexToInt(sfid);
    if (savePublicKeyOnCard == 1) {
        // The flag travels in the same byte as the short file ID: 07 becomes 87.
        value += 0x80;
    } else if (savePublicKeyOnCard != 0) {
        setLastError(location, 15, "Param Error: savePublicKeyOnCard must be 0 or 1", "");
        return 0;
    }
    return gpk::sendChecked(
        *this, answer, "80D2" + byteHex(value) + "11" + le, location, 25, 30,
        {"Call of method sendAPDU failed", "Card return code denotes failure", "return code: "});
}

int TGPK8000::modulusFromAnswer(string& modulus, const string& answer) {
    // The 130 bytes are 260 hex digits: 4 are skipped and the next 256 are the modulus. A longer
    // answer is accepted and its tail ignored. No error is recorded here, so that is left to the
    // caller.
    if (answer.size() < 2u * kPublicKeyAnswerBytes)
        return 0;
    modulus = swapByteOrder(answer.substr(4, 256));
    return 1;
}

int TGPK8000::createPrivateKeyFile(string& modulus, string& exponent, string fid,
                                   int savePublicKeyOnCard, int keySize, int maxGenerationTime) {
    const string location = kLocation + "createPrivateKeyFile(string fid,int keySize)";
    modulus.clear();
    exponent.clear();
    string data;
    if (startKeyGeneration(data, location, std::move(fid), savePublicKeyOnCard, keySize, "") != 1)
        return 0;
    // The card keeps answering "not yet" until the key pair exists.
    string response;
    int asked = 0;
    int lastResult = 0;
    if (maxGenerationTime >= 0) {
        long long waited = 0;
        do {
            lastResult = getResponse(response, kPublicKeyAnswerBytes);
            ++asked;
            // Success without data counts as "not yet", so the polling goes on.
            if (lastResult == 1 && !response.empty())
                break;
            sleep(kPollMilliseconds);
            // Only the pauses are counted, not the time the requests take. With a limit of 12,
            // requests go out at 0, 5 and 10, and the third pause makes 15 and ends the loop. A
            // limit of 0 still asks once.
            waited += kPollSeconds;
        } while (waited <= maxGenerationTime);
    }
    // A negative limit skips the loop, which asked reveals. A last answer that succeeded but was
    // empty passes this test and is refused by the length check below.
    if (asked == 0 || lastResult != 1) {
        setLastError(location, 35,
                     "Could not get public key by asking for response to key generation in "
                     "maxGenerationTime",
                     "");
        return 0;
    }
    if (modulusFromAnswer(modulus, response) != 1) {
        setLastError(location, 40, "Response after key generation does not correspond to keySize",
                     "");
        return 0;
    }
    exponent = kPublicExponent;
    return 1;
}
