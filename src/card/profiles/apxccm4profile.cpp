/*
 * Implements the card operations shared by the card profiles, as a template over the command set.
 * open() reads the serial number into cachedCardSN, and the PIN, key and access methods derive
 * this card's secrets from it, so they fail while it is empty. Signing and the public key,
 * certificate and CA key readers first ask evaluateCertTransactionFlag which of two file sets is
 * current. The file selected on the card is shared state, so the order of selects matters.
 * Failures go through fail(), which records the error and gives 0.
 */
#include "apxccm4profile.h"

#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "twipeguard.h"

#include <openssl/crypto.h>

#include <list>

namespace {

const string kMF = "3F00";
const string kDFUser = "4000";
const string kFlagFile = "4001";
// The two valid contents of EF 4001, two bytes as four hex digits. evaluateCertTransactionFlag
// compares them as strings, so they must be spelled as readBinary returns them.
const string kFlagSet1 = "0001";
const string kFlagSet2 = "0002";
constexpr int kSignEnvironment = 0x30;
constexpr int kSignatureBytes = 0x80;
constexpr int kPinCode = 1;
// Codes 4 and 6 are also the lookup numbers in keyMap. The PIN, code 1, is not looked up there: it
// is derived from the holder's entry and PINMetaKey.
constexpr int kWriteCode = 4;
constexpr int kReadCode = 6;
// Lookup numbers in metaKeyMap: the key derived from 0x11 goes to setSMSigKey, the one from 0x12
// to setSMEncKey.
constexpr int kSigObject = 0x11;
constexpr int kEncObject = 0x12;

// Builds the TLV tags 1 to count as two-digit hex strings, so tags(3) gives 01, 02, 03. Parsed
// records are read from their maps under the same spelling.
std::list<string> tags(int count) {
    std::list<string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(intToHexPadded(i, 1));
    return out;
}

} // namespace

// No keys are set here. Until keyMap, metaKeyMap and PINMetaKey are filled, the access and PIN
// methods fail with a missing key entry or a wrong key length.
template <class CommandSet>
APXCCM4Profile<CommandSet>::APXCCM4Profile(ADevice* device, int keepOpen,
                                           const TM4ProfileConstants& constants)
    : CommandSet(device, keepOpen), expectedATR(constants.expectedATR),
      cardType(constants.cardType), sourceName(constants.sourceName),
      openFailedMessage(constants.openFailedMessage), wrongATRMessage(constants.wrongATRMessage) {}

// Overwrites the key material before the members release their memory. OPENSSL_cleanse is used
// because a plain memset just before a release may be optimised away. The loop binds by reference,
// as a copy would be wiped in place of the key.
template <class CommandSet> APXCCM4Profile<CommandSet>::~APXCCM4Profile() {
    for (auto* keys : {&keyMap, &metaKeyMap})
        for (auto& [number, key] : *keys)
            OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(PINMetaKey.data(), PINMetaKey.size());
}

template <class CommandSet>
int APXCCM4Profile<CommandSet>::fail(const char* signature, int errorNo, const string& message,
                                     const string& desc) {
    this->setLastError(at(signature), errorNo, message, desc);
    return 0;
}

// Turns the PIN characters into hex digits without blanks, so 1234 becomes 31323334.
// calculateUserPin counts these digits, two for each character.
template <class CommandSet> string APXCCM4Profile<CommandSet>::pinToHex(const string& pin) {
    return removeBlanks(binToHex(pin));
}

// ---------------------------------------------------------------------------------------------
// Opening and the card serial number

template <class CommandSet> int APXCCM4Profile<CommandSet>::open() {
    const char* sig = "open()";
    // Each failure below empties cachedCardSN, because the PIN and access methods take a filled
    // cache as the sign of an opened card. This also holds for a card whose serial number was read
    // but whose ATR differs.
    if (CommandSet::open() != 1) {
        cachedCardSN.clear();
        return fail(sig, 1, openFailedMessage);
    }
    if (readCardSN(cachedCardSN) != 1) {
        cachedCardSN.clear();
        return fail(sig, 2, "Call of method readCardSN failed");
    }
    if (this->getATR(ATR, 1) != 1) {
        cachedCardSN.clear();
        return fail(sig, 10, "Call of method getATR failed");
    }
    if (ATR != expectedATR) {
        cachedCardSN.clear();
        return fail(sig, 30, wrongATRMessage, "ATR: " + ATR);
    }
    return 1;
}

// The cached number is dropped whatever CommandSet::close() returns: the next card may be another
// one, and keys derived from the old number would not fit it.
template <class CommandSet> int APXCCM4Profile<CommandSet>::close() {
    cachedCardSN.clear();
    return CommandSet::close();
}

// Reads 8 bytes, kept as 16 hex digits. Starting at the master file makes it independent of the
// current selection, but EF 0101 stays selected afterwards. open() passes cachedCardSN itself as
// cardSN, so both names may refer to one string.
template <class CommandSet> int APXCCM4Profile<CommandSet>::readCardSN(string& cardSN) {
    const char* sig = "readCardSN(string &cardSN)";
    auto failed = [&](int no, const char* message) {
        cardSN.clear();
        cachedCardSN.clear();
        return fail(sig, no, message);
    };
    if (this->select(kMF, 0, 0) != 1)
        return failed(30, "Select MF failed.");
    if (this->select("0100", 0, 0) != 1)
        return failed(35, "Select DF 0100 failed.");
    if (this->select("0101", 0, 0) != 1)
        return failed(40, "Select EF 0101 failed.");
    string sn;
    if (this->readBinary(sn, 8, 0, 0) != 1)
        return failed(50, "readBinary failed (EF0101, 8bytes).");
    cardSN = sn;
    cachedCardSN = sn;
    return 1;
}

// A filled cache is served without a card command. An empty one leads to readCardSN, which moves
// the file selection, so callers should not rely on it afterwards.
template <class CommandSet> int APXCCM4Profile<CommandSet>::getCardSN(string& cardSN) {
    if (!cachedCardSN.empty()) {
        cardSN = cachedCardSN;
        return 1;
    }
    if (readCardSN(cardSN) != 1) {
        cardSN.clear();
        return fail("getCardSN(string &cardSN)", 1, "readCardSN failed");
    }
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::readEFIssuer(string& issuerRef) {
    const char* sig = "readEFIssuer(string &issuerRef)";
    issuerRef.clear();
    if (this->select(kMF, 0, 0) != 1)
        return fail(sig, 20, "Call to method select (MF) failed");
    if (this->select("0100", 0, 0) != 1)
        return fail(sig, 20, "Call to method select (DF 0100) failed");
    if (this->select("0102", 0, 0) != 1)
        return fail(sig, 30, "Call to method select (EF 0102) failed");
    if (this->readBinary(issuerRef, 12, 0, 0) != 1) {
        issuerRef.clear();
        return fail(sig, 40, "Call to method readBinary failed");
    }
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::getPINLength(int& length) {
    length = pinLength;
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::readCertType(string& certType) {
    certType = "ALM_GPK8000_V5";
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Holder identity, token information, signature parameters

template <class CommandSet> int APXCCM4Profile<CommandSet>::readID(StringMap& idMap) {
    const char* sig = "readID(map<string,string> &idMap)";
    auto failed = [&](int no, const char* message) {
        idMap.clear();
        return fail(sig, no, message);
    };
    // EF 4010 can be read only after code 6 is verified, which testReadID checks. accessReadUser
    // also selects the master file, from which DF 4000 is then found, so it must come before these
    // selects.
    if (accessReadUser() != 1)
        return failed(5, "Call to method accessReadUser failed.");
    if (this->select(kDFUser, 0, 0) != 1)
        return failed(45, "Call to method select failed (DF 4000).");
    if (this->select("4010", 0, 0) != 1)
        return failed(50, "Select EF 4010 failed. ParentDF selected?");
    string data;
    if (this->readBinary(data, holderFileSize, 0, 0) != 1)
        return failed(60, "Read Binary failed (EF 4010).");
    StringMap values;
    if (tlvStructToMap(data, values, tags(4), 1, 1, 1, 1) != 1)
        return failed(70, "Call to method tlvStructToMap failed.");
    idMap["id"] = values["01"];
    idMap["name"] = values["02"];
    idMap["vName"] = values["03"];
    idMap["eakz"] = values["04"];
    return 1;
}

template <class CommandSet>
int APXCCM4Profile<CommandSet>::readID(string& id, string& name, string& vName) {
    StringMap idMap;
    const int result = readID(idMap);
    if (result == 0) {
        id.clear();
        name.clear();
        vName.clear();
        return fail("readID(string &id, string &name, string &vName)", 10,
                    "Call to method readID(idMap) failed");
    }
    id = idMap["id"];
    name = idMap["name"];
    vName = idMap["vName"];
    return result;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::readTokenInfo(StringMap& tokenMap) {
    const char* sig = "readTokenInfo(map<string,string> &tokenMap)";
    auto failed = [&](int no, const char* message) {
        tokenMap.clear();
        return fail(sig, no, message);
    };
    if (this->select(kMF, 0, 0) != 1)
        return failed(10, "Call to method select failed for MF");
    if (this->select("3F02", 2, 0) != 1)
        return failed(20, "Call to method select failed for EF 3F02");
    string data;
    if (this->readBinary(data, holderFileSize, 0, 0) != 1)
        return failed(30, "Call to method readBinary failed for EF 3F02");
    StringMap values;
    if (tlvStructToMap(data, values, tags(9), 1, 1, 1, 1) != 1)
        return failed(40, "Call to method tlvStructToMap failed for data stored in EF 3F02");
    // The position in this array is the tag number less one: token is tag 01, generalVersion tag
    // 09. The array, tags(9) and the loop bound must change together, and reordering the names
    // would swap the values.
    static const char* const keys[] = {"token",       "tokenID",     "issuerID",
                                       "subjectID",   "layoutType",  "layoutVersion",
                                       "codeVersion", "dataVersion", "generalVersion"};
    for (int i = 0; i < 9; ++i)
        tokenMap[keys[i]] = values[intToHexPadded(i + 1, 1)];
    return 1;
}

template <class CommandSet>
int APXCCM4Profile<CommandSet>::getSignatureParameters(StringMap& paramMap) {
    paramMap["length"] = "1024";
    paramMap["algo"] = "RSAWITHSHA1";
    paramMap["padding"] = "PKCS#1-BT1";
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Card-dependent keys, codes and access rights

template <class CommandSet>
int APXCCM4Profile<CommandSet>::calculateCardDependentCode(string& code, string key, string data) {
    const char* sig = "calculateCardDependentCode(string &code,string key,string data)";
    TWipeGuard wipeKey(key);
    // data may be a PIN block.
    TWipeGuard wipeData(data);
    code.clear();
    key = removeBlanks(key);
    data = removeBlanks(data);
    // Lengths are counted in hex digits, hence the removal of blanks above. The key is 16 bytes
    // for two-key triple DES, and the data is one 8-byte block. The error texts give only the
    // sizes, never the key or the data.
    if (key.size() != 32)
        return fail(sig, 0, "Param Error: key has wrong length",
                    "key.size():" + std::to_string(key.size()));
    if (data.size() != 16)
        return fail(sig, 1, "Param Error: data has wrong length",
                    "data.size()" + std::to_string(data.size()));
    code = encrypt3DESECBHex(data, key);
    return 1;
}

// Turns a 48-byte meta key and the 8-byte serial number into this card's key. Each third of the
// meta key, 32 digits from offsets 0, 32 and 64, encrypts the same serial number, and the three
// 16-digit results are joined to 48 digits, or 24 bytes. An empty serial number fails the 16-digit
// check.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::calculateCardDependentKey(string& cardDependentKey, string metaKey,
                                                          string data) {
    const char* sig =
        "calculateCardDependentKey(string &cardDependentKey,string metaKey,string data)";
    TWipeGuard wipeKey(metaKey);
    cardDependentKey.clear();
    metaKey = removeBlanks(metaKey);
    data = removeBlanks(data);
    if (metaKey.size() != 96)
        return fail(sig, 2, "metaKey has wrong length. Accepted: 48 bytes, hex.",
                    "metaKey.size()" + std::to_string(metaKey.size()));
    if (data.size() != 16)
        return fail(sig, 4, "data has wrong length. Accepted: 8 bytes, hex.");
    for (std::size_t third = 0; third < 3; ++third) {
        // substr makes a new copy of key material that the guard on metaKey does not cover, so
        // each part is wiped separately.
        string part = metaKey.substr(third * 32, 32);
        cardDependentKey += encrypt3DESECBHex(data, part);
        OPENSSL_cleanse(part.data(), part.size());
    }
    return 1;
}

// Turns the entered PIN, in hex, into the value sent to the card. The two halves of PINMetaKey
// each encrypt the serial number, which gives a 32-digit key for this card, and that key encrypts
// the padded PIN. A change to these steps would no longer match PINs already set on cards.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::calculateUserPin(string& cardUserPin, string enteredPin) {
    const char* sig = "calculateUserPin(string & cardUserPin,string enteredPin)";
    TWipeGuard wipePin(enteredPin);
    cardUserPin.clear();
    if (cachedCardSN.empty())
        return fail(sig, 1, "No CardSerialNumber available");
    string stripped = removeBlanks(enteredPin);
    TWipeGuard wipeStripped(stripped);
    int n = 0;
    getPINLength(n);
    // Fills the PIN up to 8 bytes by repeating its beginning. With length 6, 123456 arrives as
    // 313233343536 and gets its first 16 - 12 = 4 digits again, giving 3132333435363132. At length
    // 4 the PIN is doubled, at 8 nothing is added. A PIN of another length is not padded, and the
    // next check refuses it unless it has 16 digits already.
    if (n >= 4 && n <= 8 && stripped.size() == static_cast<std::size_t>(2 * n))
        stripped += stripped.substr(0, 16 - 2 * n);
    if (stripped.size() != 16)
        return fail(sig, 2, "enteredPin has wrong length");
    if (cachedCardSN.size() != 16)
        return fail(sig, 3, "CardSN not 8 bytes long");
    if (PINMetaKey.size() != 64)
        return fail(sig, 4, "PINMetaKey not 32 bytes long");
    string pinKey = encrypt3DESECBHex(cachedCardSN, PINMetaKey.substr(0, 32)) +
                    encrypt3DESECBHex(cachedCardSN, PINMetaKey.substr(32, 32));
    TWipeGuard wipePinKey(pinKey);
    if (calculateCardDependentCode(cardUserPin, pinKey, stripped) != 1) {
        cardUserPin.clear();
        return 0;
    }
    return 1;
}

// Presents a code without handing back a retry count. It sets no secure messaging key itself;
// accessReadUser calls setSMEncKey first.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::verifyEncipheredCode(int codeNr, string code) {
    TWipeGuard wipeCode(code);
    if (this->verifyCode(codeNr, code, 2) != 1)
        return fail("verifyEncipheredCode(int codeNr,string code)", 1, "verifyCode failed");
    return 1;
}

// Opens read access with code 6: it sets the encryption key derived from meta key 0x12, then
// derives the code from key 6 and the serial number and presents it. With an empty cachedCardSN it
// stops at error 30, since the key derivation wants 16 digits.
template <class CommandSet> int APXCCM4Profile<CommandSet>::accessReadUser() {
    const char* sig = "accessReadUser()";
    if (this->select(kMF, 0, 0) != 1)
        return fail(sig, 10, "Call to method select MF failed");
    const auto meta = metaKeyMap.find(kEncObject);
    if (meta == metaKeyMap.end())
        return fail(sig, 20, "Metakey 0x12 missing for Encipher Codes");
    string encKey;
    // The guard is attached while the string is still empty, so the derived key is wiped on every
    // return that follows.
    TWipeGuard wipeEnc(encKey);
    if (calculateCardDependentKey(encKey, meta->second, cachedCardSN) != 1)
        return fail(sig, 30, "Call to method calculateCardDependentKey failed (SMObject 0x12).");
    if (this->setSMEncKey(encKey, "") != 1)
        return fail(sig, 40, "Call to method setSMEncKeyXC failed (SMObject 0x11)");
    const auto key = keyMap.find(kReadCode);
    if (key == keyMap.end())
        return fail(sig, 50, "Code Nr 6 missing.");
    string code;
    TWipeGuard wipeCode(code);
    if (calculateCardDependentCode(code, key->second, cachedCardSN) != 1)
        return fail(sig, 60, "Call to method calculateCardDependentCode failed.");
    if (verifyEncipheredCode(kReadCode, code) != 1)
        return fail(sig, 70, "Call to method verifyEncipheredCode failed.");
    return 1;
}

// Opens write access with code 4. Unlike accessReadUser it also sets a signature key, derived from
// meta key 0x11. Keys and code are prepared before the code is presented, so a missing key entry
// costs no try on the card. On success the master file is selected, and updateEFTicket and
// testUserWriteWithAccess go on from there.
template <class CommandSet> int APXCCM4Profile<CommandSet>::accessWriteUser() {
    const char* sig = "accessWriteUser()";
    if (cachedCardSN.empty())
        return fail(sig, 4, "No CardSerialNumber available.", "CardSN:");
    const auto sigMeta = metaKeyMap.find(kSigObject);
    if (sigMeta == metaKeyMap.end())
        return fail(sig, 5, "Entry for SM-Key 0x11 missing.");
    string sigKey;
    TWipeGuard wipeSig(sigKey);
    if (calculateCardDependentKey(sigKey, sigMeta->second, cachedCardSN) != 1)
        return fail(sig, 8, "Call to method  calculateCardDependentKey failed");
    if (this->setSMSigKey(sigKey, "", 8) != 1)
        return fail(sig, 9, "Call of method setSMSigKeyXC failed");
    const auto encMeta = metaKeyMap.find(kEncObject);
    if (encMeta == metaKeyMap.end())
        return fail(sig, 10, "Entry for SM-Key 0x12 missing.");
    string encKey;
    TWipeGuard wipeEnc(encKey);
    if (calculateCardDependentKey(encKey, encMeta->second, cachedCardSN) != 1)
        return fail(sig, 20, "Call to method  calculateCardDependentKey failed");
    if (this->setSMEncKey(encKey, "") != 1)
        return fail(sig, 30, "Call of method setSMEncKeyXC failed");
    const auto key = keyMap.find(kWriteCode);
    if (key == keyMap.end())
        return fail(sig, 32, "Entry for Code 0x04 missing.");
    string code;
    TWipeGuard wipeCode(code);
    if (calculateCardDependentCode(code, key->second, cachedCardSN) != 1)
        return fail(sig, 33, "Call to method calculateCardDependentCode() failed.");
    if (this->select(kMF, 0, 0) != 1)
        return fail(sig, 37, "Select MF failed.");
    int known = 0;
    int tries = 0;
    if (this->verifyCode(known, tries, kWriteCode, code, 2) != 1)
        return fail(sig, 40, "Call to method verifyCode() failed. Code 4.");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// PIN verification and change

template <class CommandSet> int APXCCM4Profile<CommandSet>::setPinSecureMessaging(const char* sig) {
    // Shared by verifyPIN and changePIN. Errors are recorded under the caller's signature, so the
    // callers just return 0 and do not record a second one.
    const auto meta = metaKeyMap.find(kEncObject);
    if (meta == metaKeyMap.end())
        return fail(sig, 10, "Entry for SecMesObject 12 missing");
    string smKey;
    TWipeGuard wipeKey(smKey);
    if (calculateCardDependentKey(smKey, meta->second, cachedCardSN) != 1)
        return fail(sig, 30, "Call to method calculateCardDependentKey failed",
                    "Failure for key nr 0 in EF:");
    if (this->setSMEncKey(smKey, "") != 1)
        return fail(sig, 35, "Call to method setSMSigKeyXC failed");
    return 1;
}

// The PIN goes from text to hex digits to the value derived for this card, and only the last
// reaches verifyCode. The unnamed parameter is not used. After a failure before verifyCode,
// triesLeft is 0 but says nothing about the card.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::verifyPIN(int& pinStateIsKnown, int& triesLeft, string pin,
                                          string) {
    const char* sig = "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
    TWipeGuard wipePin(pin);
    // An early failure must not hand back the caller's values, which may read as "blocked".
    pinStateIsKnown = 0;
    triesLeft = 0;
    if (cachedCardSN.empty())
        return fail(sig, 1, "No CardSerialNumber available");
    string pinHex = pinToHex(pin);
    TWipeGuard wipePinHex(pinHex);
    string cardPin;
    TWipeGuard wipeCardPin(cardPin);
    if (calculateUserPin(cardPin, pinHex) != 1)
        return fail(sig, 4, "Calculate UserPin failed");
    if (setPinSecureMessaging(sig) != 1)
        return 0;
    // This is the first step that presents the PIN to the card, so the earlier failures cost no
    // try.
    if (this->verifyCode(pinStateIsKnown, triesLeft, kPinCode, cardPin, 2) != 1)
        return fail(sig, 5, "VerifyCode() failed");
    return 1;
}

// For callers that do not need the retry state. The inner method has already recorded the cause;
// error 10 is then set for this method as well.
template <class CommandSet> int APXCCM4Profile<CommandSet>::verifyPIN(string pin, string random) {
    TWipeGuard wipePin(pin);
    int known = 0;
    int tries = 0;
    const int result = verifyPIN(known, tries, pin, random);
    if (result == 0)
        fail("verifyPIN(string pin, string random)", 10,
             "Call to method verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string "
             "random) failed");
    return result;
}

// Both PINs are derived as in verifyPIN and handed to changeCode together, so no separate
// verifyPIN call is made here. The new PIN must meet the same length rule as the old one, and the
// unnamed parameter is not used.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::changePIN(int& pinStateIsKnown, int& triesLeft, string oldPin,
                                          string newPin, string) {
    const char* sig =
        "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,string newPin, string "
        "random)";
    TWipeGuard wipeOld(oldPin);
    TWipeGuard wipeNew(newPin);
    // As in verifyPIN: the outputs report this change (the command set fills them from the
    // card's answer), never what the caller held before.
    pinStateIsKnown = 0;
    triesLeft = 0;
    if (cachedCardSN.empty())
        return fail(sig, 1, "No CardSerialNumber available");
    string oldHex = pinToHex(oldPin);
    string newHex = pinToHex(newPin);
    TWipeGuard wipeOldHex(oldHex);
    TWipeGuard wipeNewHex(newHex);
    string oldCardPin;
    string newCardPin;
    TWipeGuard wipeOldCard(oldCardPin);
    TWipeGuard wipeNewCard(newCardPin);
    // Both derivations come before the first select, so a PIN of the wrong length leaves the
    // card's file selection as it was.
    if (calculateUserPin(oldCardPin, oldHex) != 1)
        return fail(sig, 4, "Calculate UserPin failed for oldPin");
    if (calculateUserPin(newCardPin, newHex) != 1)
        return fail(sig, 4, "Calculate UserPin failed for newPin");
    if (this->select(kMF, 0, 0) != 1)
        return fail(sig, 3, "Select() failed");
    if (setPinSecureMessaging(sig) != 1)
        return 0;
    if (this->changeCode(pinStateIsKnown, triesLeft, kPinCode, oldCardPin, newCardPin, 2) != 1)
        return fail(sig, 5, "changeCode() failed");
    return 1;
}

template <class CommandSet>
int APXCCM4Profile<CommandSet>::changePIN(string oldPin, string newPin, string random) {
    TWipeGuard wipeOld(oldPin);
    TWipeGuard wipeNew(newPin);
    int known = 0;
    int tries = 0;
    const int result = changePIN(known, tries, oldPin, newPin, random);
    if (result == 0)
        fail("changePIN(string oldPin,string newPin, string random)", 10,
             "Call to method changePIN(int &pinStateIsKnown,int &triesLeft,string oldPin,string "
             "newPin, string random) failed");
    return result;
}

// ---------------------------------------------------------------------------------------------
// Transaction flag, signing and public key

template <class CommandSet>
int APXCCM4Profile<CommandSet>::evaluateCertTransactionFlag(string& certFile, string& signFile,
                                                            int& signObject) {
    const char* sig =
        "evaluateCertTransactionFlag(string &certFile, string &signFile, int &signObject)";
    // Flag 0001 stands for certificate file 4012, key file 4002 and signature object 0x20; flag
    // 0002 stands for 4013, 4003 and 0x21. The outputs are emptied first, so a failure cannot
    // leave the file set of an earlier call in them.
    certFile.clear();
    signFile.clear();
    signObject = 0;
    // EF 4001 is looked up below the current directory, so the caller must have selected DF 4000.
    // EF 4001 then stays selected, and callers select the file they need themselves.
    if (this->select(kFlagFile, 2, 0) != 1)
        return fail(sig, 10,
                    "Call of method select() failed: Select EF4001. Make sure DF 4000 is selected");
    string flag;
    if (this->readBinary(flag, 2, 0, 0) != 1)
        return fail(sig, 20, "Call of readBinary failed for EF4001");
    if (flag == kFlagSet1) {
        certFile = "4012";
        signFile = "4002";
        signObject = 0x20;
    } else if (flag == kFlagSet2) {
        certFile = "4013";
        signFile = "4003";
        signObject = 0x21;
    } else {
        return fail(sig, 30, "TransactionFlag invalid", "flag:" + flag);
    }
    return 1;
}

// Signs hex data with the object that the transaction flag names. A nonzero dohash replaces the
// data by its SHA-1 value; with 0 the data goes on as given. The switch in performVerify runs the
// other way, 0 meaning hash, so testSignature passes 1 here and 0 there. No PIN is verified here:
// the caller does that first.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::performSign(string data, string& sign, int dohash) {
    const char* sig = "performSign(string data,string& sign,int dohash)";
    sign.clear();
    auto failed = [&](int no, const char* message) {
        sign.clear();
        return fail(sig, no, message);
    };
    if (this->select("3f00", 0, 0) != 1)
        return failed(5, "Select MF failed");
    if (this->select(kDFUser, 1, 0) != 1)
        return failed(10, "Select DF4000 failed");
    string certFile;
    string signFile;
    int signObject = 0;
    if (evaluateCertTransactionFlag(certFile, signFile, signObject) != 1)
        return failed(15, "Call to method evaluateCertTransactionFlag failed");
    data = removeBlanks(data);
    if (dohash != 0) {
        string hash;
        try {
            hash = calculateSHA1Hex(data);
        } catch (...) {
            hash.clear();
        }
        if (hash.empty())
            return failed(17, "Exception raised while trying to hash data");
        data = hash;
    }
    // The signature object has to be chosen before rsaSign, which gets only the data and the
    // length and no key number.
    if (this->manageSecEnvSign(signObject, kSignEnvironment) != 1)
        return failed(20, "manageSecEnvSign failed");
    if (this->rsaSign(sign, data, kSignatureBytes) != 1)
        return failed(30, "rsaSign failed");
    return 1;
}

// Reads the public half of the key that performSign uses at the moment, found through the same
// flag: with 0001 the key file is 4002.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::readPublicKey(string& mod, string& exp) {
    const char* sig = "readPublicKey(string& mod,string& exp)";
    auto failed = [&](int no, const char* message, const string& desc = "") {
        mod.clear();
        exp.clear();
        return fail(sig, no, message, desc);
    };
    if (this->select(kMF, 0, 0) != 1)
        return failed(0, "Call of method select() failed: Select MF");
    if (this->select(kDFUser, 0, 0) != 1)
        return failed(10, "Call of method select() failed: Select DF4000");
    string certFile;
    string signFile;
    int signObject = 0;
    if (evaluateCertTransactionFlag(certFile, signFile, signObject) != 1)
        return failed(20, "Call of method evaluateCertTransactionFlag failed");
    if (this->select(signFile, 0, 0) != 1)
        return failed(30, "Call of method select failed", "EF: " + signFile);
    if (this->readGenKeyEF(mod, exp, signFile, 0) != 1)
        return failed(40, "Call of method readGenKeyEF failed");
    return 1;
}

// Works without the card. data takes the same hex form as in performSign, and a nonzero hashed
// means that it is the hash already. The result of verifyRSASignature is returned as it is, so
// this method records an error only for an exception.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::performVerify(string data, string sign, string mod, string exp,
                                              int hashed) {
    const char* sig = "performVerify(string data,string sign,string mod,string exp,int hashed)";
    if (hashed == 0) {
        try {
            data = calculateSHA1Hex(data);
        } catch (...) {
            return fail(sig, 10, "Exception raised while trying to hash data");
        }
    }
    try {
        return verifyRSASignature(data, sign, mod, exp);
    } catch (...) {
        return fail(sig, 20,
                    "Exception raised by call of method verifyRSASignature(data,sign,mod,exp)");
    }
}

// ---------------------------------------------------------------------------------------------
// Certificate file

template <class CommandSet> int APXCCM4Profile<CommandSet>::readEFCert(StringMap& certMap) {
    const char* sig = "readEFCert(map<string,string> &certMap)";
    auto failed = [&](int no, const char* message, const string& desc = "") {
        certMap.clear();
        return fail(sig, no, message, desc);
    };
    // DF 4000 is needed for reading the flag, and the certificate file can be selected only
    // afterwards, because the flag gives its file id.
    if (this->select(kMF, 0, 0) != 1)
        return failed(0, "Select MF failed");
    if (this->select(kDFUser, 0, 0) != 1)
        return failed(10, "Select DF4000 failed");
    string certFile;
    string signFile;
    int signObject = 0;
    if (evaluateCertTransactionFlag(certFile, signFile, signObject) != 1)
        return failed(15, "Call to method evaluateCertTransactionFlag failed");
    if (this->select(certFile, 0, 0) != 1)
        return failed(20, "Call to method select failed", "EF" + certFile);
    string data;
    if (this->readBinary(data, certFileSize, 0, 0) != 1)
        return failed(25, "readBinary failed");
    StringMap values;
    if (tlvStructToMap(data, values, tags(6), 0, 1, 2, 1) != 1)
        return failed(30, "Analysing Data in EF Cert failed", "fid: " + certFile);
    // Tags 01, 04, 05 and 06 are turned from hex back into text, for instance 34303032 into 4002,
    // while 02 and 03 stay as parsed. updateEFCert does the reverse for the same four tags, so
    // both lists must stay equal.
    for (const char* tag : {"01", "04", "05", "06"})
        values[tag] = hexToBin(values[tag]);
    for (auto& [tag, value] : values)
        certMap[tag] = value;
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::readCertificate(StringMap& certMap) {
    const char* sig = "readCertificate(map<string,string> &certMap)";
    auto failed = [&](int no, const char* message) {
        certMap.clear();
        return fail(sig, no, message);
    };
    if (this->select(kMF, 0, 0) != 1)
        return failed(1, "Call to method select (MF) failed");
    if (this->select(kDFUser, 0, 0) != 1)
        return failed(2, "Call to method select (DF 4000) failed");
    StringMap record;
    if (readEFCert(record) != 1)
        return failed(5, "Call to method readEFCert failed");
    certMap["currentSignFile"] = record["01"];
    certMap["currentSignObject"] = record["01"];
    certMap["cert"] = record["02"];
    certMap["certString"] = record["03"];
    certMap["certType"] = record["04"];
    certMap["caKeyVersion"] = record["05"];
    certMap["currentCAKeyFile"] = record["06"];
    return 1;
}

template <class CommandSet>
int APXCCM4Profile<CommandSet>::readCert(string& cert, string& certVersion) {
    StringMap record;
    if (readEFCert(record) != 1) {
        cert.clear();
        certVersion.clear();
        return fail("readCert(string& cert)", 0, "Call to method readEFCert failed");
    }
    cert = record["02"];
    certVersion = record["04"];
    return 1;
}

// Rebuilds the certificate from two sources: the elements under tag 03 (serial number, key,
// validity) and the holder's identity, which comes from readID and not from the certificate file.
// With this class's readID it therefore also needs the keys for code 6, unlike readCertSerialNo.
template <class CommandSet> int APXCCM4Profile<CommandSet>::readCertString(string& certString) {
    const char* sig = "readCertString(string& certString)";
    certString.clear();
    StringMap record;
    if (readEFCert(record) != 1)
        return fail(sig, 0, "Call to method readEFCert failed");
    TCertDefaults::StringMap elements;
    if (certDefaults.certStringToMap(record["03"], elements) != 1)
        return fail(sig, 14, "certStringToMap failed");
    string id;
    string name;
    string vName;
    // Through the interface, so that a card class's own identity reader is used.
    ACryptoCard& card = *this;
    if (card.readID(id, name, vName) != 1)
        return fail(sig, 16, "read id failed");
    if (certDefaults.getCertString(elements["certSerialNr"], id, name, vName, elements["pkMod"],
                                   elements["pkExp"], elements["validSince"],
                                   elements["validUntil"], certString) != 1) {
        certString.clear();
        return fail(sig, 20, "can not generate cert byte code");
    }
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::readCertSerialNo(string& certSerialNo) {
    const char* sig = "readCertSerialNo(string &certSerialNo)";
    certSerialNo.clear();
    StringMap record;
    if (readEFCert(record) != 1)
        return fail(sig, 0, "Call to method readEFCert failed");
    TCertDefaults::StringMap elements;
    if (certDefaults.certStringToMap(record["03"], elements) != 1)
        return fail(sig, 10, "certStringToMap failed");
    certSerialNo = elements["certSerialNr"];
    return 1;
}

// Callers pass tags 01, 04, 05 and 06 as text; they are turned into hex in this method's own copy
// of the map. Neither this method nor writeRecord opens write access or selects DF 4000. That is
// left to the caller, and certFid is looked up from the current directory.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::updateEFCert(string certFid, StringMap tlvMapCert) {
    const char* sig = "";
    static const struct {
        const char* tag;
        int errorNo;
        const char* message;
    } textTags[] = {{"01", 20, "Param Error: Tag 01 missing in tlvMapCert"},
                    {"04", 25, "Param Error: Tag 04 missing in tlvMapCert"},
                    {"05", 26, "Param Error: Tag 05 missing in tlvMapCert"},
                    {"06", 30, "Param Error: Tag 06 missing in tlvMapCert"}};
    for (const auto& t : textTags) {
        const auto it = tlvMapCert.find(t.tag);
        if (it == tlvMapCert.end())
            return fail(sig, t.errorNo, t.message);
        it->second = binToHex(it->second);
    }
    return writeRecord(sig, tlvMapCert, 6, certFid, 0, certFileSize,
                       "Param Error: data longer than the certificate file");
}

// Last step for both certificate and CA key records. The numbers 0, 1, 2 match those in the
// tlvStructToMap calls of readEFCert and readCAKey and must stay in step with them. The file is
// selected before the size is checked, so a record that is too long moves the selection but writes
// nothing.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::writeRecord(const char* sig, const StringMap& values, int tagCount,
                                            const string& fid, int selectType, int fileSize,
                                            const char* tooLongMessage) {
    string record;
    if (mapToTLVStruct(values, record, tags(tagCount), 0, 1, 2) != 1)
        return fail(sig, 40, "Call to method mapToTLVStruct failed");
    if (this->select(fid, selectType, 0) != 1)
        return fail(sig, 50, "Call to method select failed", "EF" + fid);
    const std::size_t fileDigits = 2 * static_cast<std::size_t>(fileSize);
    if (record.size() > fileDigits)
        return fail(sig, 60, tooLongMessage,
                    "Size(given data):" + std::to_string(record.size() / 2));
    // A shorter record gets one zero byte, which sets it off from the remains of a longer, older
    // record. In a file of 100 bytes the limit is 200 digits: 198 digits grow to 200, while a
    // record of exactly 200 has no room for the byte and goes without it.
    if (record.size() < fileDigits)
        record += "00";
    if (this->updateBinary(record, 0, 0) != 1)
        return fail(sig, 60, "Call to method updateBinary failed", "EF" + fid);
    return 1;
}

// Makes one of the two file sets current. From this write on, performSign, readPublicKey,
// readEFCert and readCAKey use the set of currentCertFid, so its certificate and CA key should be
// in place before. Other file ids are refused before the card is touched, as
// evaluateCertTransactionFlag knows no third flag.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::updateEFCertTransactionFlag(string currentCertFid) {
    const char* sig = "updateEFCertTransactionFlag(string currentCertFid)";
    string flag;
    if (currentCertFid == "4012")
        flag = kFlagSet1;
    else if (currentCertFid == "4013")
        flag = kFlagSet2;
    else
        return fail(sig, 10,
                    "Param Error: currentCertFid must be 4012 or 4013 for this type of card");
    if (this->select(kFlagFile, 0, 0) != 1)
        return fail(sig, 20, "Call to method select failed.", "EF4001");
    if (this->updateBinary(flag, 0, 0) != 1)
        return fail(sig, 30, "Call to method updateBinary failed.", "EF4001");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// CA keys

template <class CommandSet>
int APXCCM4Profile<CommandSet>::readCAKey(string& caMod, string& caExp, string& caKeyVersion) {
    const char* sig = "readCAKey(string &caMod,string &caExp,string &caKeyVersion)";
    auto failed = [&](int no, const char* message, const string& desc = "") {
        caMod.clear();
        caExp.clear();
        caKeyVersion.clear();
        return fail(sig, no, message, desc);
    };
    if (this->select(kMF, 0, 0) != 1)
        return failed(0, "Select MF failed");
    if (this->select(kDFUser, 1, 0) != 1)
        return failed(10, "Select DF4000 failed");
    string certFile;
    string signFile;
    int signObject = 0;
    if (evaluateCertTransactionFlag(certFile, signFile, signObject) != 1)
        return failed(15, "Call to method evaluateCertTransactionFlag failed");
    // The CA key file follows the certificate file: flag 0001 leads to 4012 and so to 4014, flag
    // 0002 to 4013 and 4015. No third case is needed, since evaluateCertTransactionFlag succeeds
    // only with these two.
    const string caFile = certFile == "4012" ? "4014" : "4015";
    if (this->select(caFile, 2, 0) != 1)
        return failed(20, "Call to method select failed", "EF" + caFile);
    string data;
    if (this->readBinary(data, caKeyFileSize, 0, 0) != 1)
        return failed(25, "readBinary failed");
    StringMap values;
    if (tlvStructToMap(data, values, tags(3), 0, 1, 2, 1) != 1)
        return failed(30, "Call to method tlvStructToMap failed.", "EF " + caFile);
    caKeyVersion = hexToBin(values["01"]);
    caMod = values["02"];
    caExp = values["03"];
    return 1;
}

template <class CommandSet>
int APXCCM4Profile<CommandSet>::readCAKey(string& caMod, string& caExp) {
    string version;
    if (readCAKey(caMod, caExp, version) != 1) {
        caMod.clear();
        caExp.clear();
        return fail("readCAKey(string &caMod,string &caExp)", 10,
                    "Call to method readCAKey(caMod,caExp,keyVersion) failed");
    }
    return 1;
}

// File 4014 goes with certificate file 4012, and 4015 with 4013. The transaction flag is not
// consulted, so the key of the other set can be written while the current one stays in use. Only
// tag 01 is checked and turned from text into hex here; write access and the selection of DF 4000
// are left to the caller.
template <class CommandSet>
int APXCCM4Profile<CommandSet>::updateCAKey(string fid, StringMap caKeyMap) {
    const char* sig = "updateCAKey(map<string,string> caKeyMap)";
    if (fid != "4014" && fid != "4015")
        return fail(sig, 10, "Param Error: fid must be 4014 or 4015", "fid: " + fid);
    const auto version = caKeyMap.find("01");
    if (version == caKeyMap.end())
        return fail(sig, 20, "Param Error: Tag 01 missing in caKeyMap");
    version->second = binToHex(version->second);
    return writeRecord(sig, caKeyMap, 3, fid, 2, caKeyFileSize,
                       "Param Error: CA key record longer than 792 bytes");
}

// ---------------------------------------------------------------------------------------------
// Tickets

template <class CommandSet> int APXCCM4Profile<CommandSet>::readEFTicket(StringMap& certMap) {
    const char* sig = "readEFTicket(map<string,string> &certMap)";
    auto failed = [&](int no, const char* message, const string& desc = "") {
        certMap.clear();
        return fail(sig, no, message, desc);
    };
    if (this->select(kMF, 0, 0) != 1)
        return failed(0, "Select MF failed");
    if (this->select(kDFUser, 0, 0) != 1)
        return failed(10, "Select DF4000 failed");
    if (this->select("4040", 0, 0) != 1)
        return failed(20, "Call to method select failed", "EF 4040");
    string data;
    if (this->readBinary(data, ticketFileSize, 0, 0) != 1)
        return failed(25, "readBinary failed");
    StringMap values;
    // The numbers 1, 1, 1 after the tags are the ones updateEFTicket writes with, and differ from
    // those of the certificate file.
    if (tlvStructToMap(data, values, tags(4), 1, 1, 1, 1) != 1)
        return failed(30, "Analysing Data in EF Ticket failed");
    certMap["ticket1"] = values["01"];
    certMap["ticket1Data"] = values["02"];
    certMap["ticket2"] = values["03"];
    certMap["ticket2Data"] = values["04"];
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::readOtherData(StringMap& dataMap) {
    dataMap.clear();
    StringMap tickets;
    if (readEFTicket(tickets) != 1) {
        dataMap.clear();
        return fail("readOtherData(map<string,string> &dataMap)", 10,
                    "Call to method readEFTicket failed");
    }
    dataMap = tickets;
    printMap(dataMap);
    return 1;
}

template <class CommandSet> int APXCCM4Profile<CommandSet>::updateOtherData(StringMap dataMap) {
    // The ticket writer needs "ticket1" anyway; a map without it holds no tickets to write.
    if (dataMap.find("ticket1") == dataMap.end())
        return 1;
    if (updateEFTicket(dataMap) != 1)
        return fail("updateOtherData(map<string,string> dataMap)", 10,
                    "Call to method updateEFTicket failed");
    return 1;
}

// All four ticket fields are written together, so a caller who changes one must pass the others
// back as they were read. The input is checked and the record built before accessWriteUser, so bad
// input causes no card command.
template <class CommandSet> int APXCCM4Profile<CommandSet>::updateEFTicket(StringMap ticketMap) {
    const char* sig = "updateEFTicket(map<string,string> ticketMap)";
    static const char* const keys[] = {"ticket1", "ticket1Data", "ticket2", "ticket2Data"};
    StringMap byTag;
    // The index gives both tag and error number: for ticket2, i is 2, so a missing key is error 3
    // and a present value goes under tag 03. An empty value counts as present.
    for (int i = 0; i < 4; ++i) {
        const auto it = ticketMap.find(keys[i]);
        if (it == ticketMap.end())
            return fail(sig, i + 1,
                        string("Param Error: key ") + keys[i] + " missing in ticketMap");
        byTag[intToHexPadded(i + 1, 1)] = it->second;
    }
    string record;
    if (mapToTLVStruct(byTag, record, tags(4), 1, 1, 1) != 1)
        return fail(sig, 10, "Call to method mapToTLVStruct failed");
    const std::size_t fileDigits = 2 * ticketFileSize;
    if (record.size() > fileDigits)
        return fail(sig, 12, "Param Error: tickets longer than EF 4040",
                    "Accepted: " + std::to_string(ticketFileSize) +
                        ",tlvString.size() (max=efSize*2):" + std::to_string(record.size()));
    if (record.size() < fileDigits)
        record += "00";
    // Must come before the selects below, because accessWriteUser itself selects the master file.
    if (accessWriteUser() != 1)
        return fail(sig, 18, "Call to method accessWriteUser failed");
    if (this->select(kDFUser, 0, 0) != 1)
        return fail(sig, 15, "Call to method select failed for EF 4000");
    if (this->select("4040", 0, 0) != 1)
        return fail(sig, 20, "Call to method select failed for EF 4040");
    if (this->updateBinary(record, 0, 1) != 1)
        return fail(sig, 25, "Call to method updateBinary failed for EF 4040");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Self-tests

template <class CommandSet> int APXCCM4Profile<CommandSet>::testSignature(string pin) {
    const char* sig = "testSignature()";
    TWipeGuard wipePin(pin);
    ACryptoCard& card = *this;
    // Without a new session, a PIN verified earlier could let the first performSign succeed, and
    // the test would report a failure wrongly.
    if (card.close() != 1)
        return fail(sig, 5, "Close failed");
    if (card.open() != 1)
        return fail(sig, 5, "Open failed");
    const string data = binToHex("abc");
    string sign;
    // Signing has to fail here, before the PIN is verified. data is 616263, the hex form of abc.
    if (card.performSign(data, sign, 1) != 0)
        return fail(sig, 20,
                    "!!!!!!!Serious Error!!!!Perform signature is possible without PIN "
                    "Verification!!!!!!!!!!!!!");
    int known = 0;
    int tries = 0;
    if (card.verifyPIN(known, tries, pin, "") != 1)
        return fail(sig, 22, "Call to method verifyPIN failed");
    // The same data is signed after the PIN and checked with the public key read from the card, so
    // the test also shows that key file and signature object belong together.
    if (card.performSign(data, sign, 1) != 1)
        return fail(sig, 25, "Call to method performSign failed");
    string mod;
    string exp;
    if (card.readPublicKey(mod, exp) != 1)
        return fail(sig, 30, "Call to method readPublicKey failed");
    if (card.performVerify(data, sign, mod, exp, 0) != 1)
        return fail(sig, 40, "Signature Verification failed");
    return 1;
}

// Checks that the holder's file is closed without code 6 and readable with it. The selects must
// succeed first, so that a refused read is not just the result of a missing file.
template <class CommandSet> int APXCCM4Profile<CommandSet>::testReadID() {
    const char* sig = "testReadID()";
    ACryptoCard& card = *this;
    if (card.close() != 1)
        return fail(sig, 5, "Close failed");
    if (card.open() != 1)
        return fail(sig, 7, "Open failed");
    if (this->select(kMF, 0, 0) != 1)
        return fail(sig, 10, "Select (MF) failed");
    if (this->select(kDFUser, 0, 0) != 1)
        return fail(sig, 20, "Select (DF 4000) failed");
    if (this->select("4010", 0, 0) != 1)
        return fail(sig, 30, "Select (EF 4010) failed");
    string probe;
    if (this->readBinary(probe, holderFileSize, 0, 0) != 0) {
        OPENSSL_cleanse(probe.data(), probe.size());
        return fail(sig, 40,
                    "!!!!!!!Serious Error!!!!ID can be read without any Code  "
                    "verified!!!!!!!!!!!!!");
    }
    string id;
    string name;
    string vName;
    const int result = card.readID(id, name, vName);
    if (result == 0)
        return fail(sig, 50, "readID (EF 4010) failed");
    return result;
}

// Checks that code 4 gives write access. The test changes the card: EF 3F04 keeps the pattern of
// 30 * 4 = 120 bytes, and the ticket file is written again.
template <class CommandSet> int APXCCM4Profile<CommandSet>::testUserWriteWithAccess() {
    const char* sig = "testUserWriteWithAccess()";
    ACryptoCard& card = *this;
    if (card.close() != 1)
        return fail(sig, 5, "Close failed");
    if (card.open() != 1)
        return fail(sig, 7, "Open failed");
    // The holder's tickets go back as they were; a file never written gets a fixed test
    // ticket, so that the test does not fail on a fresh card. Read before the write access
    // is opened: reading selects other files.
    StringMap tickets;
    if (readEFTicket(tickets) != 1)
        tickets = {{"ticket1", "9"}, {"ticket1Data", ""}, {"ticket2", "11"}, {"ticket2Data", "25"}};
    if (accessWriteUser() != 1)
        return fail(sig, 15, "accessWriteUser failed");
    const string testFile = "3F04";
    // EF 3F04 is found because accessWriteUser has left the master file selected; selecting
    // another directory in between would break this step.
    if (this->select(testFile, 0, 0) != 1)
        return fail(sig, 30, "Select failed", "fid: " + testFile);
    string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "01020304";
    if (this->updateBinary(pattern, 0, 0) != 1)
        return fail(sig, 40, "!!!!!!!Serious Error!!!!3F04 can not  be written!!!!!!!!!!!!");
    if (this->select(kDFUser, 0, 0) != 1)
        return fail(sig, 50, "Select (DF 4000) failed");
    const int result = updateEFTicket(tickets);
    if (result == 0)
        return fail(sig, 60, "update EFTicket failed ");
    return result;
}

// The member definitions stand in this source file and not in the header, so each command set in
// use must be instantiated here. A profile on another command set would not link without its own
// line.
template class APXCCM4Profile<TM4_3>;
template class APXCCM4Profile<TM4>;
