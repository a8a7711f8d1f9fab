/*
 * Carries out the card operations of the GPK2000 with file selections, code checks and reads
 * inherited from TGPK2000 through TAlmCCOlderCard. The PIN methods hand the actual card command as
 * a lambda to shared helpers of the base. The reading methods each start again at the MF, so they
 * do not depend on which file an earlier call left selected. A step that fails ends the method
 * through fail with its own number.
 */
#include "talmccgpk2000.h"

namespace {

// These texts tell fail which method an error belongs to. kReadID shows the form with three
// strings, although readID(StringMap&) reports with it.
const std::string kChangePIN = "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,"
                               "string newPin, string random)";
const std::string kVerifyPIN =
    "verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
const std::string kPerformSign = "performSign(string data,string &sign,int dohash)";
const std::string kReadID = "readID(string &matrNr, string &name, string &vName)";
const std::string kReadPublicKey = "readPublicKey(string& mod,string& exp)";
const std::string kReadCert = "readCert(string &cert, string &certVersion)";
const std::string kReadCAKey = "readCAKey(string &mod, string &exp)";
const std::string kReadCertString = "readCertString(string &certString)";
const std::string kDoPersonalisation =
    "doPersonalisation(map<string,string> &resultMap, map<string,string> persMap)";
const std::string kNotSupported = "method not supported for gpk2000";

} // namespace

TAlmCCGPK2000::TAlmCCGPK2000(ADevice* device, int keepOpen)
    : TAlmCCOlderCard<TGPK2000>(device, keepOpen, ".\\src\\talmccgpk2000", "ALMCCGPK2000") {}

TAlmCCGPK2000::~TAlmCCGPK2000() = default;

// The lambda captures the two state arguments by reference, so what verifyCode stores in them
// reaches the caller directly. The PIN is code number 0, whereas readID uses number 1. random is
// ignored.
int TAlmCCGPK2000::verifyPIN(int& pinStateIsKnown, int& triesLeft, std::string pin,
                             std::string /*random*/) {
    return verifyPinCode(kVerifyPIN, pinStateIsKnown, triesLeft, pin, [&](const std::string& code) {
        return verifyCode(pinStateIsKnown, triesLeft, 0, code, 0);
    });
}

int TAlmCCGPK2000::verifyPIN(std::string pin, std::string random) {
    return verifyPinShortForm(pin, random);
}

// Works like verifyPIN, with changeCode on code number 0 as the command. The old and new codes
// used are the ones changePinCode passes to the lambda, not oldPin and newPin themselves.
int TAlmCCGPK2000::changePIN(int& pinStateIsKnown, int& triesLeft, std::string oldPin,
                             std::string newPin, std::string /*random*/) {
    return changePinCode(kChangePIN, pinStateIsKnown, triesLeft, oldPin, newPin, maxPinLength, 1,
                         [&](const std::string& oldCode, const std::string& newCode) {
                             return changeCode(pinStateIsKnown, triesLeft, 0, oldCode, newCode, 0);
                         });
}

int TAlmCCGPK2000::changePIN(std::string oldPin, std::string newPin, std::string random) {
    return changePinShortForm(oldPin, newPin, random);
}

// Returns 0 on every path, so callers must not use sign. It is emptied only after both selections
// have succeeded; the earlier returns leave it as it was.
int TAlmCCGPK2000::performSign(std::string /*data*/, std::string& sign, int dohash) {
    if (dohash == 0)
        return 0;
    if (select("3f00", 0, 0) != 1)
        return fail(kPerformSign, 0, "Select MF failed");
    if (select("4000", 1, 0) != 1)
        return fail(kPerformSign, 1, "Select DF4000 failed");
    sign.clear();
    return 0;
}

int TAlmCCGPK2000::getCardSN(std::string& cardSN) {
    return cachedCardSN(cardSN);
}

// The order matters: DF 4000 is selected first, then code 1 is presented, and only then is EF 4041
// opened and read. idMap is emptied at the start, so a failure before parseIdentity leaves no old
// holder data in it.
int TAlmCCGPK2000::readID(StringMap& idMap) {
    idMap.clear();
    if (select("3F00", 0, 0) != 1)
        return fail(kReadID, 0, "Call of method select() failed: Select MF");
    if (select("4000", 1, 0) != 1)
        return fail(kReadID, 1, "Call of method select() failed: Select DF4000");
    if (verifyCode(1, identityAccessCode, 0) != 1)
        return fail(kReadID, 2, "Call of method verifyCode() failed");
    if (select("4041", 2, 0) != 1)
        return fail(kReadID, 3, "Call of method select() failed: Select EF4041");
    std::string data;
    if (readBinary(data, 204, 0, 0, 4) == 0)
        return fail(kReadID, 4, "ReadBinary for EF4041 failed");
    return parseIdentity(kReadID, data, idMap, false);
}

int TAlmCCGPK2000::readPublicKey(std::string& mod, std::string& exp) {
    if (select("3F00", 0, 0) != 1)
        return fail(kReadPublicKey, 0, "Call of method select() failed: Select MF");
    if (select("4000", 1, 0) != 1)
        return fail(kReadPublicKey, 1, "Call of method select() failed: Select DF4000");
    if (select("4002", 2, 0) != 1)
        return fail(kReadPublicKey, 2, "Call of method select() failed: Select EF4002");
    // Record 2 begins with the 96 modulus bytes, record 3 is the 4-byte exponent; a shorter
    // record holds no whole key.
    std::string record;
    // The strings hold two hex digits per byte, so the 96 modulus bytes are 192 digits; what
    // follows them in the record is cut off below.
    if (readRecord(record, 2, 225, false) != 1 || record.size() < 192)
        return fail(kReadPublicKey, 3, "gpk2000: Call of method readRecord  Nr.2 failed");
    mod = record.substr(0, 192);
    // mod is already set here, still in the card's byte order. If this read fails, mod keeps that
    // value, so the caller must not use it after a 0. The 4 exponent bytes are 8 digits.
    if (readRecord(record, 3, 4, false) == 0 || record.size() < 8)
        return fail(kReadPublicKey, 4, "gpk2000: Call of method readRecord  Nr.3 failed");
    exp = record.substr(0, 192);
    mod = swapByteOrder(mod);
    exp = swapByteOrder(exp);
    return 1;
}

int TAlmCCGPK2000::readCert(std::string& cert, std::string& certVersion) {
    cert.clear();
    certVersion.clear();
    return fail(kReadCert, 0, kNotSupported);
}

// Unlike readCert and readCertString, this leaves its output arguments as they were.
int TAlmCCGPK2000::readCAKey(std::string& /*caMod*/, std::string& /*caExp*/) {
    trace("lese CA Key ...");
    return fail(kReadCAKey, 0, kNotSupported);
}

int TAlmCCGPK2000::readCertString(std::string& certString) {
    trace("lese/rekonstruiere CertString...");
    certString.clear();
    return fail(kReadCertString, 0, kNotSupported);
}

int TAlmCCGPK2000::readCertificate(StringMap& certMap) {
    certMap.clear();
    return notAvailable("", "readCertificate");
}

int TAlmCCGPK2000::doInitialisation(StringMap& /*resultMap*/, StringMap /*initMap*/) {
    return notAvailable("", "doInitialisation");
}

int TAlmCCGPK2000::doPersonalisation(StringMap& /*resultMap*/, StringMap /*persMap*/) {
    return notAvailable(kDoPersonalisation, "doPersonalisation");
}
