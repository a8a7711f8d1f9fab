/*
 * Drives GPK8000 and GPK16000 chips as an ACryptoCard, mostly by handing this object, an error
 * location and layout constants to the shared gpkprofile steps. Tickets, holder identity and the
 * access to user data are worked out here with direct card commands. The calls are linked by
 * cachedCardSN, secMesKeys and codesMF: the keys and codes of one card are derived from the two
 * stores and the serial number, so these must be filled before PINs are changed or user data are
 * touched. Methods return 1 or 0, and wrappers add their own error entry to that of the call they
 * wrap.
 */
#include "apxccgpk16000v4.h"

#include "cardcommandtext.h"
#include "gpkprofilesteps.h"
#include "pxtoolbox.h"

using cardcommand::Wiped;

namespace {

// Must stay above the location constants below: they are built through at() during static
// initialisation, which runs in the order of definition within a source file.
const string kSource = "apxccgpk16000v4:";

string at(const char* signature) {
    return kSource + signature;
}

// These locations are constants because they are handed to the shared steps from several methods,
// so that a failure in a nested step can be reported under the nested method's name.
const string kFlagWhere = at("evaluateCertTransactionFlag(string &certFile, string &signFile)");
const string kCertSNWhere = at("getCertSN(string &certSN, string efCertFID)");
const string kUserPinWhere = at("calculateUserPin(string & cardUserPin,string enteredPin)");
const string kCardKeyWhere =
    at("calculateCardDependentKey(string &cardDependentKey,string metaKey,string data)");
const string kCardCodeWhere = at("calculateCardDependentCode(string &code,string data,string key)");
const string kReadEFCertWhere = at("readEFCert(map<string,string> &certMap)");

// The limit is repeated as text in the error message of updateEFCert; change both together.
constexpr int kCertFileBytes = 2112;
// readCert reads the elements in front of the certificate string only.
constexpr int kCertWindowBytes = 586;
constexpr int kCAKeyFileBytes = 792;
constexpr int kTokenInfoBytes = 120;
constexpr int kIdentityBytes = 112;
// Counted in bytes, while card data travel as hex text: 64 bytes are 128 characters.
constexpr int kTicketBytes = 64;
// Tied to calculateUserPin, which accepts exactly 8 hex digits, that is 4 bytes.
constexpr int kPinLength = 4;

// Maps the tags of EF 4040 to the keys callers see, for reading and writing alike. The map is
// sorted by tag, and updateEFTicket derives its error numbers from that order.
const std::map<string, string> kTicketNames = {
    {"01", "ticket1"}, {"02", "ticket1Data"}, {"03", "ticket2"}, {"04", "ticket2Data"}};

} // namespace

APXCCGPK16000V4::APXCCGPK16000V4(ADevice* device, int keepOpen)
    : ACryptoCard(), TGPK16000(device, keepOpen), atrGPK16000V1("3BA70040188065A209010152"),
      atrGPK16000V3("3BA70040188065A209010352"), atrGPK8000("3BA70040188065A208010152"),
      cardClass("SMARTCARD"), layoutVersion("1"), codeVersion("4") {
    ATR.clear();
}

// Destroying a std::string frees its memory without overwriting it, so both key stores are gone
// through explicitly before the maps go away.
APXCCGPK16000V4::~APXCCGPK16000V4() {
    for (auto& [number, key] : codesMF)
        cardcommand::wipe(key);
    for (auto& [fid, key] : secMesKeys)
        cardcommand::wipe(key);
}

// Each accepted ATR is paired with the chip name it stands for. The c_str() pointers refer to
// members of this object and so stay valid throughout the call.
int APXCCGPK16000V4::open() {
    return gpkprofile::openCard(*this, at("open()"),
                                {{atrGPK8000.c_str(), "GPK8000"},
                                 {atrGPK16000V1.c_str(), "GPK16000V1"},
                                 {atrGPK16000V3.c_str(), "GPK16000V3"}},
                                cachedCardSN, ATR, chipName);
}

// The serial number is dropped before the session is closed, whatever close() returns. Until it is
// known again, changePIN and accessWriteUser refuse to work, so keys can't be derived from the
// number of a card used earlier.
int APXCCGPK16000V4::close() {
    cachedCardSN.clear();
    return TSmartCard::close();
}

int APXCCGPK16000V4::getPINLength(int& pinLength) {
    pinLength = kPinLength;
    return 1;
}

int APXCCGPK16000V4::readCertType(string& certType) {
    certType = "PXCertV1";
    return 1;
}

// Works on cachedCardSN, not on the cardSerialNumber of the base class that setCardSN fills.
int APXCCGPK16000V4::getCardSN(string& cardSN) {
    return gpkprofile::cardSN(*this, at("getCardSN(string &cardSN)"), cachedCardSN, cardSN);
}

int APXCCGPK16000V4::readEFIssuer(string& issuerReference) {
    return gpkprofile::readIssuer(*this, at("readEFIssuer(string &issuerReference)"),
                                  issuerReference);
}

// ---------------------------------------------------------------------------------------------
// PINs, keys, codes and access to the user data

int APXCCGPK16000V4::calculateUserPin(string& cardUserPin, string enteredPin) {
    Wiped wipeEntered(enteredPin);
    // Hex text may come with blanks between the bytes; they must go before the length is checked.
    std::erase(enteredPin, ' ');
    cardcommand::wipe(cardUserPin);
    if (enteredPin.size() != 8) {
        setLastError(kUserPinWhere, 2, "enteredPin has wrong length", "");
        return 0;
    }
    // The card's code block is 8 bytes, so the 4 PIN bytes are written twice: PIN "1234" arrives
    // as 31323334 and becomes 3132333431323334.
    cardUserPin = enteredPin + enteredPin;
    return 1;
}

// The callers here pass the stored key as metaKey and the card's serial number as data, which
// makes the result differ from the stored key and belong to one card.
int APXCCGPK16000V4::calculateCardDependentKey(string& cardDependentKey, string metaKey,
                                               string data) {
    return gpkprofile::cardDependentKey(*this, kCardKeyWhere, cardDependentKey, std::move(metaKey),
                                        std::move(data));
}

// The key comes before the data. Both are strings, so the compiler doesn't notice when a caller
// swaps them.
int APXCCGPK16000V4::calculateCardDependentCode(string& code, string key, string data) {
    return gpkprofile::cardDependentCode(*this, kCardCodeWhere, code, std::move(key),
                                         std::move(data));
}

int APXCCGPK16000V4::verifyEncipheredCode(int codeNr, string code) {
    return gpkprofile::verifyEncipheredCode(
        *this, at("verifyEncipheredCode(int codeNr,string code)"), codeNr, std::move(code));
}

// The shared step gets the rule for the PIN block as a callback, since the block format belongs to
// this profile. The qualified call in it binds to this class even if a derived class overrides
// calculateUserPin.
int APXCCGPK16000V4::verifyPIN(int& pinStateIsKnown, int& triesLeft, string pin, string random) {
    Wiped wipePin(pin);
    return gpkprofile::verifyUserPin(
        *this, at("verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)"),
        kCardKeyWhere, secMesKeys, cachedCardSN, random, pin,
        [this](string& block, const string& pinHex) {
            return APXCCGPK16000V4::calculateUserPin(block, pinHex);
        },
        pinStateIsKnown, triesLeft);
}

// The code state and the tries left are lost in this form; a caller who wants to show them needs
// the four-parameter overload.
int APXCCGPK16000V4::verifyPIN(string pin, string random) {
    (void)random; // a fresh terminal random every time, whatever the caller passes
    Wiped wipePin(pin);
    int pinStateIsKnown = 0;
    int triesLeft = 0;
    const int result = APXCCGPK16000V4::verifyPIN(pinStateIsKnown, triesLeft, pin, "");
    if (result == 0)
        setLastError(at("verifyPIN(string pin,string random)"), 1,
                     "Call to method verifyPIN(pinStateIsKnown,triesLeft,pin,random) failed", "");
    return result;
}

int APXCCGPK16000V4::changePIN(int& pinStateIsKnown, int& triesLeft, string oldPin, string newPin,
                               string random) {
    const string where =
        at("changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,string newPin)");
    Wiped wipeOld(oldPin), wipeNew(newPin);
    // Values the caller left in them would read as a card's answer.
    pinStateIsKnown = 0;
    // If a step before changeCode fails, both values stay 0. A triesLeft of 0 therefore means a
    // blocked code only when pinStateIsKnown says that the state is known.
    triesLeft = 0;
    if (cachedCardSN.empty()) {
        setLastError(where, 1, "No CardSerialNumber available", "");
        return 0;
    }
    // calculateUserPin counts hex digits, so the PIN characters are turned into hex first.
    string oldHex = removeBlanks(binToHex(oldPin));
    string newHex = removeBlanks(binToHex(newPin));
    string oldBlock, newBlock;
    // The guards are declared after the strings they refer to. Locals are destroyed in reverse
    // order, so the strings still exist when the guards end, on every return path.
    Wiped w1(oldHex), w2(newHex), w3(oldBlock), w4(newBlock);
    if (APXCCGPK16000V4::calculateUserPin(oldBlock, oldHex) != 1) {
        setLastError(where, 4, "Calculate UserPin failed for oldPin", "");
        return 0;
    }
    if (APXCCGPK16000V4::calculateUserPin(newBlock, newHex) != 1) {
        setLastError(where, 4, "Calculate UserPin failed for newPin", "");
        return 0;
    }
    // Opened only after both PIN blocks have been built: calculateUserPin works on strings alone,
    // so a PIN of the wrong length is turned down before the session starts.
    if (gpkprofile::openPinSession(*this, where, kCardKeyWhere, secMesKeys, cachedCardSN, random) !=
        1)
        return 0;
    if (changeCode(pinStateIsKnown, triesLeft, 0, oldBlock, newBlock, 1) != 1) {
        setLastError(where, 5, "changeCode() failed", "");
        return 0;
    }
    return 1;
}

// Unlike the short verifyPIN, this form passes the caller's random on. The code state and tries
// left are dropped.
int APXCCGPK16000V4::changePIN(string oldPin, string newPin, string random) {
    Wiped wipeOld(oldPin), wipeNew(newPin);
    int pinStateIsKnown = 0;
    int triesLeft = 0;
    const int result =
        APXCCGPK16000V4::changePIN(pinStateIsKnown, triesLeft, oldPin, newPin, std::move(random));
    if (result == 0)
        setLastError(at("changePIN(string oldPin,string newPin,string random)"), 1,
                     "Call to method changePIN(int &pinStateIsKnown,int &triesLeft,string "
                     "oldPin,string newPin, string random) failed",
                     "");
    return result;
}

// Opens reading of the user data with the key of EF 3F11 and code 5. It leaves the MF selected as
// the starting point, so callers select their DF and EF afterwards.
int APXCCGPK16000V4::accessReadUser() {
    const string where = at("accessReadUser()");
    if (select("3F00", 0, 0) == 0) {
        setLastError(where, 5, "Call to method select MF failed", "");
        return 0;
    }
    // Looked up with find because accessUser uses operator[], which would add an empty key for a
    // missing entry and carry on with it.
    if (secMesKeys.find("3F11") == secMesKeys.end()) {
        setLastError(where, 10, "Entry for SecMesKey nr 0 in EF 3F11 missing", "");
        return 0;
    }
    return accessUser(where, "3F11", 5);
}

// Opens writing of the user data in the same way as accessReadUser, but with the key of EF 3F10
// and code 3.
int APXCCGPK16000V4::accessWriteUser() {
    const string where = at("accessWriteUser()");
    // Both the key and the code are derived from the serial number, so without it there is no
    // point in sending a command.
    if (cachedCardSN.empty()) {
        setLastError(where, 4, "No CardSerialNumber available.", "CardSN:" + cachedCardSN);
        return 0;
    }
    if (select("3F00", 0, 0) == 0) {
        setLastError(where, 5, "Call to method select failed for MF (3F00)", "");
        return 0;
    }
    if (secMesKeys.find("3F10") == secMesKeys.end()) {
        setLastError(where, 10, "Entry for SecMesKey nr 0 in EF 3F10 missing", "");
        return 0;
    }
    return accessUser(where, "3F10", 3);
}

// Runs the access in two stages: the card's own key is derived and secure messaging started with
// it, then the card's own code is derived and presented. The caller must have selected the MF and
// checked that secMesKeys holds keyFid. The error numbers rise in steps of 5 from 15 to 35 and so
// tell which stage failed.
int APXCCGPK16000V4::accessUser(const string& where, const string& keyFid, int codeNr) {
    const string keyDetail = "Failure for key nr 0 in EF:" + keyFid;
    string cardKey;
    // Set up while the string is still empty, so the derived key is covered however the method is
    // left.
    Wiped wipeCardKey(cardKey);
    if (APXCCGPK16000V4::calculateCardDependentKey(cardKey, secMesKeys[keyFid], cachedCardSN) !=
        1) {
        setLastError(where, 15, "Call to method calculateCardDependentKey failed", keyDetail);
        return 0;
    }
    // Must come before verifyCode below, which sends the code under the secure messaging started
    // here.
    if (activateSecMesState(keyFid, cardKey, 0, 0, "") != 1) {
        setLastError(where, 20, "Call to method activateSecMesState failed", keyDetail);
        return 0;
    }
    // Here find reports a missing code as error 25 instead of adding an empty one to the store.
    const auto codeKey = codesMF.find(codeNr);
    if (codeKey == codesMF.end()) {
        setLastError(where, 25, "Code Nr " + intToString(codeNr) + " missing in global map CodesMF",
                     "");
        return 0;
    }
    string code;
    Wiped wipeCode(code);
    if (APXCCGPK16000V4::calculateCardDependentCode(code, codeKey->second, cachedCardSN) != 1) {
        setLastError(where, 30, "Call to method calculateCardDependentCode failed", "");
        return 0;
    }
    // Names the base class explicitly, so an overload or override of verifyCode further down the
    // class chain isn't picked.
    const int result = TGPK2000::verifyCode(codeNr, code, 1);
    if (result == 0)
        setLastError(where, 35, "Call to method verifyCode failed",
                     "Code nr " + intToString(codeNr));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Signing and the public key

int APXCCGPK16000V4::evaluateCertTransactionFlag(string& certFile, string& signFile) {
    return gpkprofile::evaluateFlag(*this, kFlagWhere, certFile, signFile);
}

int APXCCGPK16000V4::performSign(string data, string& sign, int dohash) {
    return gpkprofile::sign(*this, at("performSign(string data,string& sign,int dohash)"),
                            kFlagWhere, "3f00", data, sign, dohash);
}

// The public key comes from the caller, so a signature can be checked against a key other than the
// one on the card.
int APXCCGPK16000V4::performVerify(string data, string sign, string mod, string exp, int hashed) {
    return gpkprofile::verify(
        *this, at("performVerify(string data,string sign,string mod,string exp,int hashed)"),
        std::move(data), sign, mod, exp, hashed);
}

int APXCCGPK16000V4::readPublicKey(string& mod, string& exp) {
    return gpkprofile::readPublicKey(*this, at("readPublicKey(string& mod,string& exp)"),
                                     kFlagWhere, mod, exp, [](const string& keyFile) {
                                         return "Call of method select() failed: Select EF" +
                                                keyFile;
                                     });
}

// ---------------------------------------------------------------------------------------------
// Tickets

int APXCCGPK16000V4::readEFTicket(StringMap& certMap) {
    const string where = at("readEFTicket(map<string,string> &certMap)");
    // Failures empty certMap, so a caller never finds old tickets beside a return value of 0.
    auto fail = [&](int errorNo, const string& message, const string& desc = "") {
        certMap.clear();
        setLastError(where, errorNo, message, desc);
        return 0;
    };
    // The path is walked from the root, MF then DF 4000 then EF 4040, so the result doesn't depend
    // on the file selected before.
    if (select("3F00", 0, 0) != 1)
        return fail(0, "Select MF failed");
    if (select("4000", 1, 0) != 1)
        return fail(10, "Select DF4000 failed");
    if (select("4040", 2, 0) != 1)
        return fail(20, "Call to method select failed", "EF 4040");
    string content;
    if (readBinary(content, kTicketBytes, 0, 0, 4) != 1)
        return fail(25, "readBinary failed");
    StringMap parsed;
    if (tlvStructToMap(content, parsed, {"01", "02", "03", "04"}, 1, 1, 1, 1) != 1)
        return fail(30, "Analysing Data in EF Ticket failed");
    // A tag absent from the parsed record gives an empty string under its name, not a missing key.
    // Other entries already in certMap are kept.
    for (const auto& [tag, name] : kTicketNames)
        certMap[name] = parsed[tag];
    return 1;
}

// Writes the four ticket fields as one record. All checks of the input come before the first card
// command, so a missing field or an overlong record leaves the card untouched.
int APXCCGPK16000V4::updateEFTicket(StringMap ticketMap) {
    const string where = at("updateEFTicket(map<string,string> ticketMap)");
    auto fail = [&](int errorNo, const string& message, const string& desc = "") {
        setLastError(where, errorNo, message, desc);
        return 0;
    };
    StringMap byTag;
    int errorNo = 1;
    // The error number is the position of the missing field in kTicketNames: without ticket1 it is
    // 1, without ticket2 it is 3.
    for (const auto& [tag, name] : kTicketNames) {
        const auto it = ticketMap.find(name);
        if (it == ticketMap.end())
            return fail(errorNo, "Param Error: key " + name + " missing in ticketMap");
        byTag[tag] = it->second;
        ++errorNo;
    }
    string tlv;
    if (mapToTLVStruct(byTag, tlv, {"01", "02", "03", "04"}, 1, 1, 1) != 1)
        return fail(10, "Call to method mapToTLVStruct failed");
    const std::size_t limit = 2 * kTicketBytes;
    if (tlv.size() > limit)
        return fail(12, "Data too long for EF4040.",
                    "Accepted: " + intToString(kTicketBytes) + ",tlvString.size() (max=efSize*2):" +
                        intToString(static_cast<int>(tlv.size())));
    // Only the record itself is written, so bytes of an earlier, longer record remain behind it.
    // One 00 byte keeps them from following directly on the last element. A record of 126
    // characters grows to 128 and fills the file; one of 128 has no room and gets none.
    if (tlv.size() < limit)
        tlv += "00";
    // Must precede the two selects, because accessWriteUser selects the MF and would undo them.
    if (APXCCGPK16000V4::accessWriteUser() != 1)
        return fail(18, "Call to method accessWriteUser failed");
    if (select("4000", 1, 0) == 0)
        return fail(15, "Call to method select failed for EF 4000");
    if (select("4040", 2, 0) == 0)
        return fail(20, "Call to method select failed for EF 4040");
    const int result = updateBinary(tlv, 0, 1, 4);
    if (result == 0)
        return fail(25, "Call to method updateBinary failed for EF 4040");
    return result;
}

// The other data of this card type are the tickets alone. They are read into a map of their own
// first, so dataMap stays empty if reading fails.
int APXCCGPK16000V4::readOtherData(StringMap& dataMap) {
    dataMap.clear();
    StringMap tickets;
    if (APXCCGPK16000V4::readEFTicket(tickets) != 1) {
        dataMap.clear();
        setLastError(at("readOtherData(map<string,string> &dataMap)"), 10,
                     "Call to method readEFTicket failed", "");
        return 0;
    }
    dataMap.insert(tickets.begin(), tickets.end());
    printMap(dataMap);
    return 1;
}

int APXCCGPK16000V4::updateOtherData(StringMap dataMap) {
    // The key ticket1 decides whether there is anything to write. A map without it counts as
    // success and the card isn't touched, even if ticket2 is present; a map with ticket1 needs the
    // other three keys too, or updateEFTicket fails.
    if (dataMap.find("ticket1") == dataMap.end())
        return 1;
    const int result = APXCCGPK16000V4::updateEFTicket(std::move(dataMap));
    if (result == 0)
        setLastError(at("updateOtherData(map<string,string> dataMap)"), 10,
                     "Call to method updateEFTicket failed", "");
    return result;
}

// ---------------------------------------------------------------------------------------------
// Certificate files and CA keys

int APXCCGPK16000V4::readEFCert(StringMap& certMap) {
    // The tags are listed in the order in which updateEFCert passes them for writing; keep the two
    // lists alike.
    return gpkprofile::readCertFile(*this, kReadEFCertWhere, kFlagWhere, kCertFileBytes,
                                    {"07", "04", "05", "02", "03", "01", "06"}, certMap);
}

int APXCCGPK16000V4::readCertificate(StringMap& certMap) {
    StringMap record;
    if (APXCCGPK16000V4::readEFCert(record) != 1) {
        certMap.clear();
        setLastError(at("readCertificate(map<string,string> &certMap)"), 0,
                     "Call to method readEFCert failed", "");
        return 0;
    }
    gpkprofile::certificateOf(std::move(record), certMap);
    return 1;
}

// Gets by with the first 586 bytes of the file because tags 07, 04, 05 and 02 are stored in front
// of the long certificate string in tag 03. Both results are cleared at the start, so they are
// empty after a failure.
int APXCCGPK16000V4::readCert(string& cert, string& certVersion) {
    const string where = at("readCert(string& cert)");
    cert.clear();
    certVersion.clear();
    string content, fid;
    if (gpkprofile::readCurrentFile(
            *this, where, kFlagWhere, "3F00", [](const string& certFile) { return certFile; }, "",
            kCertWindowBytes, content, fid) != 1)
        return 0;
    StringMap parsed;
    if (tlvStructToMap(content, parsed, {}, 0, 1, 2, 0) != 1) {
        setLastError(where, 30, "Analysing Data in EF Cert failed", "fid: " + fid);
        return 0;
    }
    // Tag 07 isn't returned; its presence only shows that the file holds a certificate record. If
    // tag 02 or 04 is missing, the method still succeeds and the matching result is empty.
    if (parsed.find("07") == parsed.end()) {
        setLastError(where, 35, "Tag 07 (certSN) missing in TLVStruct", "");
        return 0;
    }
    cert = parsed["02"];
    certVersion = parsed["04"];
    return 1;
}

// Needs the whole record, unlike readCert, since tag 03 reaches beyond the shorter window. A
// record without that tag gives an empty string and 1.
int APXCCGPK16000V4::readCertString(string& certString) {
    StringMap record;
    if (APXCCGPK16000V4::readEFCert(record) != 1) {
        certString.clear();
        setLastError(at("readCertString(string& certstring)"), 0,
                     "Call to method readEFCert failed", "");
        return 0;
    }
    certString = record["03"];
    return 1;
}

int APXCCGPK16000V4::getCertSN(string& certSN, string efCertFID) {
    // Tag 07 is written first, so its element lies within the first 35 bytes.
    return gpkprofile::readCertSN(*this, kCertSNWhere, kFlagWhere, 35, efCertFID, certSN);
}

int APXCCGPK16000V4::readCertSerialNo(string& certSerialNo) {
    if (APXCCGPK16000V4::getCertSN(certSerialNo, "") != 1) {
        setLastError(at("readCertSerialNo(string &certSerialNo)"), 0,
                     "call to method readCertSN failed", "");
        return 0;
    }
    return 1;
}

int APXCCGPK16000V4::readCAKey(string& caMod, string& caExp, string& caKeyVersion) {
    return gpkprofile::readCAKey(*this,
                                 at("readCAKey(string &caMod,string &caExp,string &caKeyVersion)"),
                                 kFlagWhere, "3F00", caMod, caExp, caKeyVersion);
}

// For callers who don't need the key version, which is read and dropped.
int APXCCGPK16000V4::readCAKey(string& caMod, string& caExp) {
    string version;
    if (APXCCGPK16000V4::readCAKey(caMod, caExp, version) != 1) {
        setLastError(at("readCAKey(string &caMod,string &caExp)"), 10,
                     "Call to method readCAKey(caMod,caExp,keyVersion) failed", "");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Holder identity and token information

int APXCCGPK16000V4::readID(StringMap& idMap) {
    const string where = at("readID(map<string,string> &idMap)");
    auto fail = [&](int errorNo, const string& message) {
        idMap.clear();
        setLastError(where, errorNo, message, "");
        return 0;
    };
    // Has to come first: it opens the access and selects the MF, from which DF 4000 and EF 4010
    // are then reached.
    if (APXCCGPK16000V4::accessReadUser() != 1)
        return fail(5, "Call to method accessReadUser failed.");
    if (select("4000", 1, 0) != 1)
        return fail(45, "Call to method select failed (DF 4000).");
    if (select("4010", 2, 0) != 1)
        return fail(50, "Select EF 4010 failed. ParentDF selected?");
    string content;
    if (readBinary(content, kIdentityBytes, 0, 0, 4) != 1)
        return fail(60, "Read Binary failed (EF 4010).");
    StringMap parsed;
    if (tlvStructToMap(content, parsed, {"01", "02", "03", "04"}, 1, 1, 1, 1) != 1)
        return fail(70, "Call to method tlvStructToMap failed.");
    printMap(parsed);
    // The keys id, name and vName are the ones the three-string readID of ACryptoCard looks for;
    // renaming one makes that overload fail. A missing tag becomes an empty value and other
    // entries of idMap are kept.
    idMap["id"] = parsed["01"];
    idMap["name"] = parsed["02"];
    idMap["vName"] = parsed["03"];
    idMap["eakz"] = parsed["04"];
    return 1;
}

// The table gives each tag the key under which callers find its value in tokenMap.
int APXCCGPK16000V4::readTokenInfo(StringMap& tokenMap) {
    return gpkprofile::readTokenInfo(*this, at("readTokenInfo(map<string,string> &tokenMap)"),
                                     kTokenInfoBytes,
                                     {{"01", "token"},
                                      {"02", "tokenID"},
                                      {"03", "issuerID"},
                                      {"04", "subjectID"},
                                      {"05", "layoutType"},
                                      {"06", "layoutVersion"},
                                      {"07", "codeVersion"},
                                      {"08", "dataVersion"},
                                      {"09", "generalVersion"}},
                                     40, tokenMap);
}

// ---------------------------------------------------------------------------------------------
// Key generation and writing

int APXCCGPK16000V4::generateKeyPair(StringMap& keyMap) {
    // The shared step decides which key file is used and passes its fid to the callback, which
    // creates the file with the settings of this chip.
    return gpkprofile::generateKeyPair(
        *this, kSource, kFlagWhere,
        [this](string& modulus, string& exponent, const string& fid) {
            return TGPK16000::createPrivateKeyFile(modulus, exponent, fid, 1, 128, 25);
        },
        keyMap);
}

int APXCCGPK16000V4::updateEFCert(string efCertFID, StringMap tlvMapCert) {
    string tlv;
    // The order of the tags matters to the readers: getCertSN looks for tag 07 within the first 35
    // bytes, and readCert expects everything but 03, 01 and 06 within its 586 bytes. Moving tag 03
    // forward would push the short elements out of reach.
    if (gpkprofile::certRecord(*this, kSource, std::move(tlvMapCert),
                               {"07", "04", "05", "02", "03", "01", "06"}, tlv) != 1)
        return 0;
    return gpkprofile::writeRecord(*this, kSource, efCertFID, tlv, kCertFileBytes,
                                   "Given Data is to long for EFCert. Max. 2112 bytes.", true);
}

// The caller names the target file; the shared step gets the 792 bytes of a CA key file as its
// size.
int APXCCGPK16000V4::updateCAKey(string fid, StringMap caKeyMap) {
    return gpkprofile::writeCAKey(*this, at("updateCAKey(map<string,string> caKeyMap)"), fid,
                                  std::move(caKeyMap), kCAKeyFileBytes);
}

int APXCCGPK16000V4::updateEFCertTransactionFlag(string currentSignFid) {
    return gpkprofile::writeFlag(*this, at("updateEFCertTransactionFlag(string currentSignFid)"),
                                 currentSignFid);
}
