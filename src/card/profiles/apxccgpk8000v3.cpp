/*
 * Maps the card operations of one card family onto the shared gpkprofile steps, supplying what is
 * specific to it: ATRs, file sizes, tag lists, PIN padding and error locations. Opening the card
 * fills the cached serial number, which the PIN operations need together with the meta keys in
 * secMesKeys to derive the session key. Certificate, signature and key operations hand over the
 * flag location, because the transaction flag decides which of the two sets they work on. Methods
 * return 1 on success and 0 on failure, with the reason left in setLastError; wrappers add their
 * own entry after the inner one.
 */
#include "apxccgpk8000v3.h"

#include "cardcommandtext.h"
#include "gpkprofilesteps.h"
#include "pxtoolbox.h"

#include <iostream>

using cardcommand::Wiped;

namespace {

// Must stay above the constants below: objects in one source file are initialised from top to
// bottom, and at() reads this string while they are being built.
const string kSource = "apxccgpk8000v3:";

string at(const char* signature) {
    return kSource + signature;
}

// Shared by the operations that evaluate the flag on their way, so a failure there is reported
// under the flag method's name and not under the caller's.
const string kFlagWhere = at("evaluateCertTransactionFlag(string &certFile, string &signFile)");
const string kCertSNWhere = at("getCertSN(string &certSN, string efCertFID)");
const string kReadIDWhere = at("readID(string &id, string &name, string &vName)");
const string kUserPinWhere = at("calculateUserPin(string & cardUserPin,string enteredPin)");
const string kCardKeyWhere =
    at("calculateCardDependentKey(string &cardDependentKey,string metaKey,string data)");
const string kReadEFCertWhere = at("readEFCert(map<string,string> &certMap)");

// The certificate file is read as this many bytes; its record may fill them all.
constexpr int kCertFileBytes = 2064;
constexpr int kCAKeyFileBytes = 792;
constexpr int kTokenInfoBytes = 112;
// Counted in bytes of the PIN as entered; calculateUserPin sees the same PIN as 10 hex digits.
constexpr int kPinLength = 5;

} // namespace

// Leaves secMesKeys empty. setSecrets is pure virtual and cannot be called from a constructor, so
// the derived class has to fill the keys before the first PIN operation.
APXCCGPK8000V3::APXCCGPK8000V3(ADevice* device, int keepOpen)
    : ACryptoCard(), TGPK8000(device, keepOpen), token("SMARTCARD"), layoutVersion("1"),
      codeVersion("3") {
    ATR.clear();
}

APXCCGPK8000V3::~APXCCGPK8000V3() {
    // Iterates by reference so that the stored keys themselves are overwritten; iterating by value
    // would wipe copies and leave the keys in the freed memory.
    for (auto& [fid, key] : secMesKeys)
        cardcommand::wipe(key);
}

int APXCCGPK8000V3::open() {
    // The table pairs each accepted ATR with the name that ends up in cardType, so another card of
    // this family needs a new entry here.
    return gpkprofile::openCard(
        *this, at("open()"),
        {{"3BA70040188065A208010152", "GPK8000"}, {"3BA70040188065A209010152", "GPK16000V1"}},
        cachedCardSN, ATR, cardType);
}

int APXCCGPK8000V3::close() {
    // Cleared before the base class closes, so the serial number is gone even if that call fails,
    // and changePIN refuses to run until the next successful open.
    cachedCardSN.clear();
    return TSmartCard::close();
}

int APXCCGPK8000V3::getPINLength(int& pinLength) {
    pinLength = kPinLength;
    return 1;
}

int APXCCGPK8000V3::readCertType(string& certType) {
    certType = "PXCertV1";
    return 1;
}

int APXCCGPK8000V3::getCardSN(string& cardSN) {
    return gpkprofile::cardSN(*this, at("getCardSN(string &cardSN)"), cachedCardSN, cardSN);
}

int APXCCGPK8000V3::readEFIssuer(string& issuerReference) {
    return gpkprofile::readIssuer(*this, at("readEFIssuer(string &issuerReference)"),
                                  issuerReference);
}

// The holder's identity of this card family lies in the certificate string.
int APXCCGPK8000V3::readID(string& id, string& name, string& vName) {
    // The outputs are emptied although the call always fails, so a caller that ignores the result
    // does not go on with the identity of an earlier card.
    id.clear();
    name.clear();
    vName.clear();
    setLastError(kReadIDWhere, 0,
                 "Method readID not available for this card. Try and look in certString for "
                 "id,name,vName.",
                 "");
    return 0;
}

int APXCCGPK8000V3::readID(StringMap& idMap) {
    idMap.clear();
    setLastError(kReadIDWhere, 0,
                 "Method readID not available for this card. Try and look in certString for "
                 "id,name,vName.",
                 "");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// PINs, keys and codes

int APXCCGPK8000V3::calculateUserPin(string& cardUserPin, string enteredPin) {
    Wiped wipeEntered(enteredPin);
    // Blanks go first because the length checks below count hex digits.
    std::erase(enteredPin, ' ');
    // A 5-byte PIN is filled up to the 8-byte block with its own first 3 bytes: 3132333435 becomes
    // 3132333435313233. Input that already has 16 digits passes unchanged, and any other length,
    // such as 12 digits, is refused below.
    if (enteredPin.size() == 10)
        enteredPin += enteredPin.substr(0, 6);
    // Wiped ahead of the length check, so a refused PIN cannot leave the block of an earlier one
    // with the caller.
    cardcommand::wipe(cardUserPin);
    if (enteredPin.size() != 16) {
        setLastError(kUserPinWhere, 2, "enteredPin has wrong length", "");
        return 0;
    }
    cardUserPin = enteredPin;
    return 1;
}

int APXCCGPK8000V3::calculateCardDependentKey(string& cardDependentKey, string metaKey,
                                              string data) {
    return gpkprofile::cardDependentKey(*this, kCardKeyWhere, cardDependentKey, std::move(metaKey),
                                        std::move(data));
}

// Key comes before data here, while the location text names them the other way round. Both are
// strings, so swapped arguments would compile without a warning.
int APXCCGPK8000V3::calculateCardDependentCode(string& code, string key, string data) {
    return gpkprofile::cardDependentCode(
        *this, at("calculateCardDependentCode(string &code,string data,string key)"), code,
        std::move(key), std::move(data));
}

int APXCCGPK8000V3::verifyEncipheredCode(int codeNr, string code) {
    return gpkprofile::verifyEncipheredCode(
        *this, at("verifyEncipheredCode(int codeNr,string code)"), codeNr, std::move(code));
}

int APXCCGPK8000V3::verifyPIN(int& pinStateIsKnown, int& triesLeft, string pin, string random) {
    Wiped wipePin(pin);
    return gpkprofile::verifyUserPin(
        *this, at("verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)"),
        kCardKeyWhere, secMesKeys, cachedCardSN, random, pin,
        [this](string& block, const string& pinHex) { return calculateUserPin(block, pinHex); },
        pinStateIsKnown, triesLeft);
}

int APXCCGPK8000V3::verifyPIN(string pin, string random) {
    (void)random; // a fresh terminal random every time, whatever the caller passes
    Wiped wipePin(pin);
    int pinStateIsKnown = 0;
    int triesLeft = 0;
    // The qualified name switches off virtual dispatch: an override of the longer verifyPIN in a
    // derived class is not reached from here. The state and the number of tries left are dropped,
    // so callers who need them use the longer form.
    const int result = APXCCGPK8000V3::verifyPIN(pinStateIsKnown, triesLeft, pin, "");
    if (result == 0)
        setLastError(at("verifyPIN(string pin,string random)"), 1,
                     "Call to method verifyPIN(pinStateIsKnown,triesLeft,pin,random) failed", "");
    return result;
}

int APXCCGPK8000V3::changePIN(int& pinStateIsKnown, int& triesLeft, string oldPin, string newPin,
                              string random) {
    const string where =
        at("changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,string newPin)");
    Wiped wipeOld(oldPin);
    Wiped wipeNew(newPin);
    // The card key is derived from the serial number, so without a successful open there is no
    // session to agree. On this and the other returns before changeCode, pinStateIsKnown and
    // triesLeft keep the caller's values.
    if (cachedCardSN.empty()) {
        setLastError(where, 1, "No CardSerialNumber available", "");
        return 0;
    }
    // The PINs arrive as plain characters and calculateUserPin wants hex text: "12345" turns into
    // 3132333435.
    string oldHex = removeBlanks(binToHex(oldPin));
    string newHex = removeBlanks(binToHex(newPin));
    string oldBlock, newBlock;
    Wiped w1(oldHex), w2(newHex), w3(oldBlock), w4(newBlock);
    // Both blocks are built before the session is opened, so a PIN of the wrong length fails
    // without any exchange with the card.
    if (calculateUserPin(oldBlock, oldHex) != 1) {
        setLastError(where, 4, "Calculate UserPin failed for oldPin", "");
        return 0;
    }
    if (calculateUserPin(newBlock, newHex) != 1) {
        setLastError(where, 4, "Calculate UserPin failed for newPin", "");
        return 0;
    }
    // Has to come directly before changeCode, which relies on the session key agreed here. No
    // error is added on failure.
    if (gpkprofile::openPinSession(*this, where, kCardKeyWhere, secMesKeys, cachedCardSN, random) !=
        1)
        return 0;
    // Code number 0 is the holder's PIN.
    if (changeCode(pinStateIsKnown, triesLeft, 0, oldBlock, newBlock, 1) != 1) {
        setLastError(where, 5, "changeCode() failed", "");
        return 0;
    }
    return 1;
}

int APXCCGPK8000V3::changePIN(string oldPin, string newPin, string random) {
    Wiped wipeOld(oldPin);
    Wiped wipeNew(newPin);
    int pinStateIsKnown = 0;
    int triesLeft = 0;
    const int result =
        APXCCGPK8000V3::changePIN(pinStateIsKnown, triesLeft, oldPin, newPin, std::move(random));
    if (result == 0)
        setLastError(at("changePIN(string oldPin,string newPin,string random)"), 1,
                     "Call to method changePIN(int &pinStateIsKnown,int &triesLeft,string "
                     "oldPin,string newPin, string random) failed",
                     "");
    return result;
}

// ---------------------------------------------------------------------------------------------
// Certificate files and token information

int APXCCGPK8000V3::evaluateCertTransactionFlag(string& certFile, string& signFile) {
    return gpkprofile::evaluateFlag(*this, kFlagWhere, certFile, signFile);
}

int APXCCGPK8000V3::readEFCert(StringMap& certMap) {
    // Reads the file at its full size, since the length of the record inside is not known
    // beforehand.
    return gpkprofile::readCertFile(*this, kReadEFCertWhere, kFlagWhere, kCertFileBytes,
                                    {"07", "01", "02", "03", "04", "05", "06"}, certMap);
}

int APXCCGPK8000V3::getCertSN(string& certSN, string efCertFID) {
    // Tag 07 is written first, so its element lies within the first 35 bytes.
    return gpkprofile::readCertSN(*this, kCertSNWhere, kFlagWhere, 35, efCertFID, certSN);
}

int APXCCGPK8000V3::readCertSerialNo(string& certSerialNo) {
    // The empty file id makes getCertSN follow the flag, so the result belongs to the current
    // certificate.
    if (APXCCGPK8000V3::getCertSN(certSerialNo, "") != 1) {
        setLastError(kCertSNWhere, 0, "call to method readCertSN failed", "");
        return 0;
    }
    return 1;
}

int APXCCGPK8000V3::readTokenInfo(StringMap& tokenMap) {
    return gpkprofile::readTokenInfo(*this, at("readTokenInfo(map<string,string> &tokenMap)"),
                                     kTokenInfoBytes,
                                     {{"01", "token"},
                                      {"02", "tokenID"},
                                      {"03", "issuerID"},
                                      {"04", "subjectID"},
                                      {"05", "layoutType"},
                                      {"06", "layoutVersion"},
                                      {"07", "codeVersion"},
                                      {"08", "dataVersion"}},
                                     30, tokenMap);
}

// ---------------------------------------------------------------------------------------------
// Signing and the public key

int APXCCGPK8000V3::performSign(string data, string& sign, int dohash) {
    // The flag location goes along because the signing key belongs to the set that the flag names.
    return gpkprofile::sign(*this, at("performSign(string data,string& sign,int dohash)"),
                            kFlagWhere, "3F00", data, sign, dohash);
}

int APXCCGPK8000V3::performVerify(string data, string sign, string mod, string exp, int hashed) {
    // Modulus and exponent come from the caller, so no set is chosen and the flag plays no part.
    return gpkprofile::verify(
        *this, at("performVerify(string data,string sign,string mod,string exp,int hashed)"),
        std::move(data), sign, mod, exp, hashed);
}

int APXCCGPK8000V3::readPublicKey(string& mod, string& exp) {
    return gpkprofile::readPublicKey(
        *this, at("readPublicKey(string& mod,string& exp)"), kFlagWhere, mod, exp,
        [](const string&) { return string("Call of method select() failed: Select EF4002"); });
}

// ---------------------------------------------------------------------------------------------
// Certificate and CA key

int APXCCGPK8000V3::readCertificate(StringMap& certMap) {
    // Read into a local record first, so certMap receives either a complete certificate or, on
    // failure, nothing.
    StringMap record;
    if (APXCCGPK8000V3::readEFCert(record) != 1) {
        certMap.clear();
        setLastError(at("readCertificate(map<string,string> &certMap)"), 0,
                     "Call to method readEFCert failed", "");
        return 0;
    }
    gpkprofile::certificateOf(std::move(record), certMap);
    return 1;
}

int APXCCGPK8000V3::readCert(string& cert, string& certVersion) {
    StringMap record;
    if (APXCCGPK8000V3::readEFCert(record) != 1) {
        cert.clear();
        certVersion.clear();
        setLastError(at("readCert(string& cert)"), 0, "Call to method readEFCert failed", "");
        return 0;
    }
    // Indexing a map with a tag it lacks yields an empty string, so a record without 02 or 04
    // still returns 1 with that output empty.
    cert = record["02"];
    certVersion = record["04"];
    return 1;
}

int APXCCGPK8000V3::readCertString(string& certString) {
    // Goes to standard output, where it mixes with whatever else the calling program prints there.
    std::cout << "\n lese CertString..." << std::flush;
    StringMap record;
    if (APXCCGPK8000V3::readEFCert(record) != 1) {
        certString.clear();
        setLastError(at("readCertString(string& certstring)"), 0,
                     "Call to method readEFCert failed", "");
        return 0;
    }
    certString = record["03"];
    return 1;
}

int APXCCGPK8000V3::readCAKey(string& caMod, string& caExp, string& caKeyVersion) {
    return gpkprofile::readCAKey(*this,
                                 at("readCAKey(string &caMod,string &caExp,string &caKeyVersion)"),
                                 kFlagWhere, "3f00", caMod, caExp, caKeyVersion);
}

int APXCCGPK8000V3::readCAKey(string& caMod, string& caExp) {
    // Taken because the longer form delivers it, then dropped; callers who must tell CA keys apart
    // by version use that form.
    string version;
    if (APXCCGPK8000V3::readCAKey(caMod, caExp, version) != 1) {
        setLastError(at("readCAKey(string &caMod,string &caExp)"), 10,
                     "Call to method readCAKey(caMod,caExp,keyVersion) failed", "");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Key generation and writing

int APXCCGPK8000V3::generateKeyPair(StringMap& publicKeyMap) {
    return gpkprofile::generateKeyPair(
        *this, kSource, kFlagWhere,
        [this](string& modulus, string& exponent, const string& fid) {
            return TGPK8000::createPrivateKeyFile(modulus, exponent, fid, 1, 128, 25);
        },
        publicKeyMap);
}

int APXCCGPK8000V3::updateEFCert(string certFid, StringMap tlvMapCert) {
    string tlv;
    // The list fixes the order of the elements in the file. Tag 07 has to stay in front, because
    // getCertSN reads just the first 35 bytes. If the record cannot be built, nothing is written.
    if (gpkprofile::certRecord(*this, kSource, std::move(tlvMapCert),
                               {"07", "01", "04", "02", "03", "05", "06"}, tlv) != 1)
        return 0;
    // The limit equals the size readEFCert reads, so a record that is accepted can also be read
    // back whole.
    return gpkprofile::writeRecord(*this, kSource, certFid, tlv, kCertFileBytes,
                                   "Given Data is to long for EFCert. Max. 2064 bytes.", false);
}

int APXCCGPK8000V3::updateCAKey(string fid, StringMap caKeyMap) {
    return gpkprofile::writeCAKey(*this, at("updateCAKey(map<string,string> caKeyMap)"), fid,
                                  std::move(caKeyMap), kCAKeyFileBytes);
}

int APXCCGPK8000V3::updateEFCertTransactionFlag(string currentSignFid) {
    // Switches the current set: later operations read the flag afresh and follow it at once. The
    // key pair and certificate of the new set should therefore be in place before this call.
    return gpkprofile::writeFlag(*this, at("updateEFCertTransactionFlag(string currentSignFid)"),
                                 currentSignFid);
}
