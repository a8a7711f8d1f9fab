/*
 * Reads the key, holder identity and certificate data of the older GPK8000 cards and signs with
 * the card's key. Each card operation selects its way down from the MF again, since the methods
 * call one another and change the selected file. The certificate string is not stored whole:
 * readCertElements takes its parts from EF 4011, and rebuildCertString joins them with the holder
 * identity from readID. readCertString and readCertificate build on that result, while
 * readCertSerialNo needs only the parts. Failures end in fail, with the signature text of the
 * method that was called.
 */
#include "talmccgpk8000v1.h"

namespace {

const std::string kChangePIN = "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,"
                               "string newPin, string random)";
const std::string kVerifyPIN =
    "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
const std::string kPerformSign = "performSign(string data,string& sign,int dohash)";
const std::string kReadID = "readID(string &matrNr, string &name, string &vName)";
const std::string kReadPublicKey = "readPublicKey(string& mod,string& exp)";
const std::string kReadCert = "readCert(string &cert, string &certVersion)";
const std::string kReadCAKey = "readCAKey(string &mod, string &exp)";
const std::string kReadCertString = "readCertString(string &certString)";
const std::string kReadCertificate = "readCertificate(map<string,string> &certMap)";
const std::string kReadCertSerialNo = "readCertSerialNo(string &certSerialNo)";
const std::string kDoPersonalisation =
    "doPersonalisation(map<string,string> &resultMap, map<string,string> persMap)";
const std::string kReadTokenInfo = "readTokenInfo(map<string,string> &tokenMap)";

// The certificate string lies in EF 4011 followed by zero filling. Its eight entries are
// walked by their lengths so that a value ending in zero bytes is kept; a string that cannot
// be walked loses its trailing zeros and is left for the reader to refuse.
void cutCertStringFilling(std::string& hex) {
    // pos counts hex digits, not bytes. An entry is an 8-digit header, whose last four digits give
    // the value's length in bytes, followed by the value.
    std::size_t pos = 0;
    for (int entry = 0; entry < 8; ++entry) {
        // Without this check, substr could be called with a start beyond the end of the string,
        // which throws.
        if (pos + 8 > hex.size()) {
            deleteTrailingBytes(hex, "00");
            return;
        }
        // A header ending in 0003 moves pos by 8 + 2 * 3 = 14 digits. If the last value is 0500
        // with length 0002, pos ends behind its 00 byte, which plain stripping of zeros would have
        // removed.
        pos += 8 + 2 * static_cast<std::size_t>(hexToInt(hex.substr(pos + 4, 4)));
    }
    // The walk counts only if the last value ends inside the data and nothing but zeros follows.
    // If pos equals the size there is no filling, and the resize below changes nothing.
    if (pos > hex.size() || hex.find_first_not_of('0', pos) != std::string::npos) {
        deleteTrailingBytes(hex, "00");
        return;
    }
    hex.resize(pos);
}

} // namespace

TAlmCCGPK8000V1::TAlmCCGPK8000V1(ADevice* device, int keepOpen)
    : TAlmCCOlderCard<TGPK8000>(device, keepOpen, "talmccgpk8000v1", "ALMCCGPK8000V1") {}

TAlmCCGPK8000V1::~TAlmCCGPK8000V1() = default;

// The PIN is code number 0, and random is not used. The lambda works on the caller's own
// pinStateIsKnown and triesLeft, so verifyCode updates them directly.
int TAlmCCGPK8000V1::verifyPIN(int& pinStateIsKnown, int& triesLeft, std::string pin,
                               std::string /*random*/) {
    return verifyPinCode(kVerifyPIN, pinStateIsKnown, triesLeft, pin, [&](const std::string& code) {
        return verifyCode(pinStateIsKnown, triesLeft, 0, code, 0);
    });
}

int TAlmCCGPK8000V1::verifyPIN(std::string pin, std::string random) {
    return verifyPinShortForm(pin, random);
}

// changePinCode calls the lambda with the codes it has prepared from the two PINs; only these go
// to the card, again for code number 0.
int TAlmCCGPK8000V1::changePIN(int& pinStateIsKnown, int& triesLeft, std::string oldPin,
                               std::string newPin, std::string /*random*/) {
    return changePinCode(kChangePIN, pinStateIsKnown, triesLeft, oldPin, newPin, maxPinLength, 1,
                         [&](const std::string& oldCode, const std::string& newCode) {
                             return changeCode(pinStateIsKnown, triesLeft, 0, oldCode, newCode, 0);
                         });
}

int TAlmCCGPK8000V1::changePIN(std::string oldPin, std::string newPin, std::string random) {
    return changePinShortForm(oldPin, newPin, random);
}

// sign is emptied first and again when rsaSign fails, so it holds a signature only together with a
// result of 1. data and dohash go to rsaSign unchanged.
int TAlmCCGPK8000V1::performSign(std::string data, std::string& sign, int dohash) {
    sign.clear();
    if (select("3f00", 0, 0) != 1)
        return fail(kPerformSign, 0, "Select MF failed");
    if (select("4000", 1, 0) != 1)
        return fail(kPerformSign, 1, "Select DF4000 failed");
    if (select("4002", 2, 0) != 1)
        return fail(kPerformSign, 2, "Select EF4002 failed");
    if (rsaSign(sign, "4002", data, 128, 0, dohash) != 1) {
        sign.clear();
        return fail(kPerformSign, 3, "rsaSign failed");
    }
    return 1;
}

int TAlmCCGPK8000V1::getCardSN(std::string& cardSN) {
    return cachedCardSN(cardSN);
}

// Code 1 has to be presented after DF 4000 is selected and before EF 4041 is read. Because this
// moves the selection to EF 4041, callers such as rebuildCertString must select their own files
// again afterwards.
int TAlmCCGPK8000V1::readID(StringMap& idMap) {
    idMap.clear();
    if (select("3F00", 0, 0) != 1)
        return fail(kReadID, 1, "Call of method select() failed: Select MF");
    if (select("4000", 1, 0) != 1)
        return fail(kReadID, 2, "Call of method select() failed: Select DF4000");
    if (verifyCode(1, identityAccessCode, 0) != 1)
        return fail(kReadID, 3, "Call of method verifyCode() failed");
    if (select("4041", 2, 0) != 1)
        return fail(kReadID, 4, "Call of method select() failed: Select EF4041");
    std::string data;
    if (readBinary(data, 208, 0, 0, 4) != 1)
        return fail(kReadID, 5, "ReadBinary for EF4041 failed");
    return parseIdentity(kReadID, data, idMap, true);
}

int TAlmCCGPK8000V1::readPublicKey(std::string& mod, std::string& exp) {
    if (select("3F00", 0, 0) != 1)
        return fail(kReadPublicKey, 0, "Call of method select() failed: Select MF");
    if (select("4000", 1, 0) != 1)
        return fail(kReadPublicKey, 1, "Call of method select() failed: Select DF4000");
    if (select("4002", 2, 0) != 1)
        return fail(kReadPublicKey, 2, "Call of method select() failed: Select EF4002");
    // Each record is a leading byte and the number; a shorter record holds no whole key.
    std::string record;
    // 129 bytes are one leading byte and 128 modulus bytes, so the string needs 2 + 256 hex digits
    // and the modulus starts at digit 2.
    if (readRecord(record, 3, 129, false) != 1 || record.size() < 2 + 256)
        return fail(kReadPublicKey, 3, "gpk8000: Call of method readRecord  Nr.3 failed");
    mod = record.substr(2, 256);
    // 4 bytes are one leading byte and a 3-byte exponent, that is 2 + 6 digits. If this fails, mod
    // already holds the modulus in the card's byte order and must not be used.
    if (readRecord(record, 4, 4, false) != 1 || record.size() < 2 + 6)
        return fail(kReadPublicKey, 4, "gpk8000:Call of method readRecord  Nr.4 failed");
    exp = record.substr(2, 6);
    mod = swapByteOrder(mod);
    exp = swapByteOrder(exp);
    trace("exp: " + exp);
    trace("mod: " + mod);
    return 1;
}

int TAlmCCGPK8000V1::readCert(std::string& cert, std::string& certVersion) {
    cert.clear();
    certVersion.clear();
    if (select("3f00", 0, 0) != 1)
        return fail(kReadCert, 1, "select MF failed");
    if (select("4000", 1, 0) != 1)
        return fail(kReadCert, 2, "select DF 4000 failed");
    if (select("4010", 2, 0) != 1)
        return fail(kReadCert, 3, "select EF4010 failed");
    std::string data;
    if (readBinary(data, 712, 0, 0, 4) != 1)
        return fail(kReadCert, 4, "readBinary 4010 (712 bytes) failed");
    cert = findTLVValue("9C", data);
    // The type is the fixed sharedCertType and is not taken from the card.
    certVersion = sharedCertType;
    return 1;
}

int TAlmCCGPK8000V1::readCAKey(std::string& caMod, std::string& caExp) {
    trace("lese CA Key ...");
    if (select("3F00", 0, 0) != 1)
        return fail(kReadCAKey, 1, "select MF failed");
    if (select("4000", 1, 0) != 1)
        return fail(kReadCAKey, 2, "select DF4000 failed");
    if (select("4010", 2, 0) != 1)
        return fail(kReadCAKey, 3, "select EF4010 failed");
    std::string data;
    if (readBinary(data, 784, 0, 0, 4) != 1)
        return fail(kReadCAKey, 4, "readBinary failed");
    StringMap key;
    // cutPadding has to come first, and tlvStructToMap runs only if it succeeded. Only tags 99 and
    // 9A are asked for.
    if (!cutPadding(data, "00", 1) || tlvStructToMap(data, key, {"99", "9A"}, 1, 1, 1, 1) != 1)
        return fail(kReadCAKey, 5, "Analysing Data in 4010 failed");
    // The values are converted to hex here, whereas readCertificate, which passes 0 as the fourth
    // argument of tlvStructToMap, takes its values as hex already. That argument and the
    // conversions have to be changed together. On any failure caMod and caExp stay as they were.
    caMod = binToHex(key["99"]);
    caExp = binToHex(key["9A"]);
    return 1;
}

// signature and errorNumbers come from the caller, so a failure is reported under the method that
// was called. The four numbers stand for MF, DF 4000, EF 4011 and the read; 14 for a string that
// cannot be parsed is the same for all callers.
int TAlmCCGPK8000V1::readCertElements(const std::string& signature, StringMap& certElements,
                                      const int (&errorNumbers)[4]) {
    certElements.clear();
    if (select("3F00", 0, 0) != 1)
        return fail(signature, errorNumbers[0], "select MF failed");
    if (select("4000", 1, 0) != 1)
        return fail(signature, errorNumbers[1], "select DF4000 failed");
    if (select("4011", 2, 0) != 1)
        return fail(signature, errorNumbers[2], "select EF4011 failed");
    std::string data;
    if (readBinary(data, 1040, 0, 0, 4) != 1)
        return fail(signature, errorNumbers[3], "readBinary failed");
    // The read covers a fixed 1040 bytes, so the filling behind the string has to go before
    // certStringToMap sees it.
    cutCertStringFilling(data);
    if (certDefaults.certStringToMap(data, certElements) == 0) {
        certElements.clear();
        return fail(signature, 14, "certStringToMap failed");
    }
    return 1;
}

// certElements is an output too: readCertificate takes the serial number from it after this
// returns. On failure certString is empty, but certElements may already be filled.
int TAlmCCGPK8000V1::rebuildCertString(const std::string& signature, std::string& certString,
                                       StringMap& certElements) {
    certString.clear();
    trace("lese/rekonstruiere CertString...");
    // The numbers 10 to 13 keep these steps apart from 1 to 4, which readCertificate uses for its
    // own steps on EF 4010.
    if (readCertElements(signature, certElements, {10, 11, 12, 13}) != 1)
        return 0;
    trace("cert elements:");
    printMap(certElements);
    // operator[] adds an empty string for a name that is absent, so a missing part reaches
    // getCertString as an empty value and not as an error here.
    const std::string pkMod = certElements["pkMod"];
    const std::string pkExp = certElements["pkExp"];
    std::string id;
    std::string name;
    std::string vName;
    // EF 4011 is read before this call, so it does not matter that readID selects other files. The
    // identity is the only part that does not come from EF 4011.
    if (readID(id, name, vName) == 0)
        return fail(signature, 16, "read id failed");
    if (certDefaults.getCertString(certElements["certSerialNr"], id, name, vName, pkMod, pkExp,
                                   certElements["validSince"], certElements["validUntil"],
                                   certString) == 0) {
        certString.clear();
        return fail(signature, 20, "can not generate cert byte code");
    }
    return 1;
}

int TAlmCCGPK8000V1::readCertString(std::string& certString) {
    StringMap certElements;
    if (rebuildCertString(kReadCertString, certString, certElements) != 1)
        return 0;
    trace("generated byteCode(" + intToString(static_cast<int>(certString.size())) +
          "):" + certString);
    return 1;
}

// Joins two sources: the rebuilt string and serial number, based on EF 4011 and the identity, and
// the elements of EF 4010. The rebuild comes first because it changes the selected file. certMap
// is emptied on every failure, so it never keeps entries from an earlier call.
int TAlmCCGPK8000V1::readCertificate(StringMap& certMap) {
    std::string certString;
    StringMap certElements;
    if (rebuildCertString(kReadCertificate, certString, certElements) != 1) {
        certMap.clear();
        return 0;
    }
    // As a default argument, __builtin_LINE() gives the line where failed is called, so each error
    // keeps its own place instead of all reporting the line inside the lambda.
    auto failed = [&](int errorNo, const std::string& message, int where = __builtin_LINE()) {
        certMap.clear();
        return fail(kReadCertificate, errorNo, message, "", where);
    };
    if (select("3f00", 0, 0) != 1)
        return failed(1, "select MF failed");
    if (select("4000", 1, 0) != 1)
        return failed(2, "select DF 4000 failed");
    if (select("4010", 2, 0) != 1)
        return failed(3, "select EF4010 failed");
    std::string data;
    if (readBinary(data, 712, 0, 0, 4) != 1)
        return failed(4, "readBinary 4010 (712 bytes) failed");
    StringMap elements;
    if (!cutPadding(data, "00", 1) || tlvStructToMap(data, elements, {}, 0, 1, 1, 1) != 1)
        return failed(30, "Analysing Data in EF 4010 failed");
    printMap(elements);
    // Emptied only now, after everything has been read, so the result holds just the entries set
    // below.
    certMap.clear();
    // Tag 9B is turned from hex digits into the characters they stand for, while 9C stays hex, the
    // form in which cert is handed out.
    certMap["currentSignFile"] = hexToBin(elements["9B"]);
    certMap["currentSignObject"] = certMap["currentSignFile"];
    certMap["cert"] = elements["9C"];
    certMap["certString"] = certString;
    certMap["certType"] = sharedCertType;
    // This version and the file name below are fixed values; 4010 is the file that readCAKey
    // reads.
    certMap["caKeyVersion"] = "5";
    certMap["currentCAKeyFile"] = "4010";
    certMap["certSN"] = certElements["certSerialNr"];
    return 1;
}

// Stops at the parts in EF 4011 and does not rebuild the string, so unlike readCertString it needs
// neither the holder identity nor its access code.
int TAlmCCGPK8000V1::readCertSerialNo(std::string& certSerialNo) {
    certSerialNo.clear();
    StringMap certElements;
    if (readCertElements(kReadCertSerialNo, certElements, {5, 10, 15, 20}) != 1)
        return 0;
    certSerialNo = certElements["certSerialNr"];
    return 1;
}

int TAlmCCGPK8000V1::readCertType(std::string& certType) {
    return sharedReadCertType(certType);
}

int TAlmCCGPK8000V1::doInitialisation(StringMap& /*resultMap*/, StringMap /*initMap*/) {
    return notAvailable("", "doInitialisation");
}

int TAlmCCGPK8000V1::doPersonalisation(StringMap& /*resultMap*/, StringMap /*persMap*/) {
    return notAvailable(kDoPersonalisation, "doPersonalisation");
}

// EF 3F02 is only selected, not read: the selection decides whether the call succeeds, and the
// values come from chipName and constants. A failure empties tokenMap, while success sets the
// eight names below and leaves other entries in place.
int TAlmCCGPK8000V1::readTokenInfo(StringMap& tokenMap) {
    if (select("3F00", 0, 0) == 0) {
        tokenMap.clear();
        return fail(kReadTokenInfo, 10, "Call to method select failed for MF");
    }
    if (select("3F02", 2, 0) == 0) {
        tokenMap.clear();
        return fail(kReadTokenInfo, 20, "Call to method select failed for EF 3F02");
    }
    tokenMap["token"] = "";
    tokenMap["tokenID"] = chipName;
    tokenMap["issuerID"] = "RE1080";
    tokenMap["subjectID"] = "";
    tokenMap["layoutType"] = "";
    tokenMap["layoutVersion"] = "";
    tokenMap["codeVersion"] = "";
    tokenMap["dataVersion"] = "";
    return 1;
}
