// Secure messaging of the GPK2000 command set.
#include "gpkcommon.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "tgpk2000.h"
#include "trandomgen.h"

#include <algorithm>

using gpk::byteHex;

namespace {
const string kLocation = ".\\src\\tgpk2000.cpp:";

// Two-key derivation of an 8-byte value under a 16-byte key K1 K2: the value enciphered under
// K1 K2, then under K2 K1. Both arguments are checked hex of 16 and 32 digits.
string deriveKey(const string& dataHex, const string& keyHex) {
    // The swapped string is key material just like the original, so it gets its own guard.
    string swapped = keyHex.substr(16) + keyHex.substr(0, 16);
    gpk::Wiped wipeSwapped(swapped);
    // Enciphering one 8-byte block gives 16 digits, so the two joined results make the 32 digits
    // of a two-key 3DES key. Their order matters: for a session key the card has to arrive at the
    // same digits.
    return encrypt3DESECBHex(dataHex, keyHex) + encrypt3DESECBHex(dataHex, swapped);
}
} // namespace

string TGPK2000::getSessionKey() {
    return SessionKey;
}

void TGPK2000::setSessionKey(string key) {
    gpk::wipe(SessionKey);
    SessionKey = std::move(key);
}

// The card's cryptogram and random are not taken from this exchange. activateSecMesState fetches
// them with getResponse as the next command, so nothing else may be sent in between.
int TGPK2000::selectFileKey(string fid, int keyNr, int level, string random) {
    const string location =
        kLocation + "selectFileKey(string fid,int keyNr,int level,string random)";
    // Any non-zero level sets the same bit in P2: a short file ID of 07 travels as 27 with it and
    // as 07 without.
    const int flag = level != 0 ? 0x20 : 0;
    string sfid;
    if (calculateSFID(sfid, fid) != 1) {
        setLastError(location, 0, "Param Error: Call of method calculateSFID() failed", "");
        return 0;
    }
    if (!gpk::isByte(keyNr)) {
        setLastError(location, 4, "Param Error: keyNr must be in range 0-255",
                     "keyNr:" + intToString(keyNr));
        return 0;
    }
    // Lc is always 8: any other random would make a command whose length lies.
    random = removeBlanks(random);
    if (!gpk::isHexOf(random, 16)) {
        setLastError(location, 3, "Param random must be 8 bytes in hex", "random: " + random);
        return 0;
    }
    const string command = "8028" + byteHex(keyNr) + byteHex(hexToInt(sfid) | flag) + "08" + random;
    string data;
    return gpk::sendChecked(
        *this, data, command, location, 1, 2,
        {"call of method sendAPDU failed", "Card Return Code denotes failure", "ReturnCode: "});
}

int TGPK2000::calculateSessionKey(string& sessionKey, string data, string key) {
    const string location =
        kLocation + "calculateSessionKey(string &sessionKey,string data,string key)";
    gpk::Wiped wipeKey(key);
    // Blanks are erased in place because a helper that returns a new string would leave another
    // copy of the key in memory.
    std::erase(key, ' ');
    data = removeBlanks(data);
    if (!gpk::isHexOf(key, 32)) {
        // The length only: the key itself never goes into the list.
        setLastError(location, 5, "Param key is not 16 bytes long.",
                     "key-length: " + gpk::digitCount(key));
        gpk::wipe(sessionKey);
        return 0;
    }
    if (!gpk::isHexOf(data, 16)) {
        setLastError(location, 10, "Param data is not 8 bytes long.", "data: " + data);
        gpk::wipe(sessionKey);
        return 0;
    }
    gpk::wipe(sessionKey);
    sessionKey = deriveKey(data, key);
    // Catches an encryption that came back empty or short, so that a partial key never reaches the
    // caller.
    if (sessionKey.size() != 32) {
        setLastError(location, 0, "Calculation delivered SessionKey with wrong length",
                     "SessionKey-length: " + gpk::digitCount(sessionKey));
        gpk::wipe(sessionKey);
        return 0;
    }
    return 1;
}

// Chains the blocks as CBC mode does, from a zero start value: each block is XORed with the
// previous cipher block and enciphered under the session key, and the last cipher block is
// returned as 16 digits. An empty string means that SessionKey does not convert to 16 bytes.
string TGPK2000::buildMAC(string data) {
    data = removeBlanks(data);
    string key = hexToBin(SessionKey);
    gpk::Wiped wipeKey(key);
    if (key.size() != 16) {
        setLastError(kLocation + "buildMAC(string data)", 0, "invalid SessionKey",
                     "SessionKey.length():" + gpk::digitCount(SessionKey));
        return string();
    }
    // Zero bytes up to whole blocks; data that fills whole blocks gets none.
    string bytes = hexToBin(data + "00000000000000");
    // Seven zero bytes were appended and the surplus is dropped here: 13 bytes grow to 20 and are
    // cut to 16, while 8 grow to 15 and are cut back to 8. Empty data leaves no block, and the
    // result is then eight zero bytes.
    bytes.resize(bytes.size() / 8 * 8);
    string chain(8, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        for (std::size_t i = 0; i < 8; ++i)
            chain[i] = static_cast<char>(chain[i] ^ bytes[at + i]);
        chain = encrypt3DESECBBin(chain, key);
    }
    return binToHex(chain);
}

// Every failure clears SessionKey, so a failed attempt also ends a session that was open before.
// The new key is stored only after the card's cryptogram has shown that both sides derived the
// same one.
int TGPK2000::activateSecMesState(string keyFid, string key, int keyNr, int level, string random) {
    const string location = kLocation + "activateSecMesState(string keyFid,string key, int keyNr, "
                                        "int level, string random)";
    gpk::Wiped wipeKey(key);
    std::erase(key, ' ');
    random = removeBlanks(random);
    if (random.empty()) {
        // A fixed terminal random would let a recorded exchange be replayed.
        TRandomGen generator;
        if (generator.getRandom(random, 8) != 1) {
            setLastError(location, 3, "Call of method getRandom() failed", "");
            setSessionKey("");
            return 0;
        }
    }
    if (selectFileKey(keyFid, keyNr, level, random) != 1) {
        setLastError(location, 5, "Call of method selectFileKey() failed", "");
        setSessionKey("");
        return 0;
    }
    string answer;
    if (getResponse(answer, 12) != 1) {
        setLastError(location, 10, "Call of method getResponse() failed", "");
        setSessionKey("");
        return 0;
    }
    // Eight digits are enough to keep the substr calls below from throwing. A card random that is
    // cut short is refused later by calculateSessionKey, which insists on 16 digits.
    if (answer.size() < 8) {
        setLastError(location, 12, "Answer of the card too short", "response: " + answer);
        setSessionKey("");
        return 0;
    }
    const string cryptogram = answer.substr(0, 8);
    const string cardRandom = answer.substr(8, 16);
    string sk;
    gpk::Wiped wipeSk(sk);
    if (calculateSessionKey(sk, cardRandom, key) != 1) {
        setLastError(location, 15, "Call of method calculateKey() failed",
                     "random: " + cardRandom + ", key-length: " + gpk::digitCount(key));
        setSessionKey("");
        return 0;
    }
    // The card shows that it holds the key by enciphering the terminal random: the last 4 of the 8
    // bytes computed here must equal its cryptogram.
    const string check = encrypt3DESECBHex(random, sk);
    if (check.size() != 16 || check.substr(8, 8) != cryptogram) {
        setLastError(location, 20,
                     "Comparison of cardSessionKey and calculated SessionKey went wrong. Wrong "
                     "key,level or keyFid?",
                     "");
        setSessionKey("");
        return 0;
    }
    setSessionKey(sk);
    return 1;
}

// The checksum covers the command as given, and the length byte is not adjusted here. Lc must
// therefore already count the three checksum bytes: five data bytes need Lc 08.
int TGPK2000::executeSendCommandSecure(string command) {
    const string location = kLocation + "executeSendCommandSecure(string command)";
    if (SessionKey.empty()) {
        setLastError(location, 0, "No sessionkey available", "");
        return 0;
    }
    command = removeBlanks(command);
    const string mac = buildMAC(command);
    // buildMAC returns an empty string for an unusable key, and substr(10, 6) on that would throw.
    if (mac.size() != 16) {
        setLastError(location, 3, "Call of method buildMAC() failed", "");
        return 0;
    }
    string data;
    return gpk::sendChecked(*this, data, command + mac.substr(10, 6), location, 1, 2,
                            gpk::returnCodeFailure);
}

int TGPK2000::executeRetrieveCommandSecure(string& result, string command) {
    const string location =
        kLocation + "executeRetrieveCommandSecure(string &result, string command)";
    result.clear();
    if (SessionKey.empty()) {
        setLastError(location, 0, "No sessionkey available", "");
        return 0;
    }
    command = removeBlanks(command);
    string data;
    if (gpk::sendChecked(*this, data, command, location, 1, 2, gpk::returnCodeFailure) != 1)
        return 0;
    // Three checksum bytes are the minimum. An answer of just these is allowed and yields an empty
    // result.
    if (data.size() < 6) {
        setLastError(location, 4, "Secure Messaging: answer too short for the checkSum",
                     "answer bytes: " + intToString(static_cast<int>(data.size() / 2)));
        return 0;
    }
    const string checkSum = data.substr(data.size() - 6);
    data.resize(data.size() - 6);
    // The command is part of the checked data, which ties the answer to the request that was sent.
    // If buildMAC fails, its empty string cannot match six digits, so that case ends here too.
    if (buildMAC(command + data).substr(0, 6) != checkSum) {
        setLastError(location, 3, "Secure Messaging: comparison of checkSum failed",
                     "Maybe wrong sessionkey set?");
        return 0;
    }
    result = data;
    return 1;
}

// Uses the same derivation as the session key. On wrong input cardSystemKey keeps its former
// content, so check the return value before using it.
int TGPK2000::calculateCardSystemKey(string& cardSystemKey, string motherSystemKey, string data) {
    const string location = kLocation + "calculateCardSystemKey(string &cardSystemKey,string "
                                        "motherSystemKey,string data)";
    gpk::Wiped wipeMother(motherSystemKey);
    std::erase(motherSystemKey, ' ');
    data = removeBlanks(data);
    if (!gpk::isHexOf(motherSystemKey, 32)) {
        setLastError(location, 2, "motherSystemKey has wrong length", "");
        return 0;
    }
    if (!gpk::isHexOf(data, 16)) {
        setLastError(location, 2, "data has wrong length", "");
        return 0;
    }
    gpk::wipe(cardSystemKey);
    cardSystemKey = deriveKey(data, motherSystemKey);
    return 1;
}
