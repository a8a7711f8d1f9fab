/*
 * Carries out the card interface for one card type by turning each operation into a short run of
 * file selects, reads, code checks and key operations on the command set. Operations that reach
 * the card begin with a select of the MF, so they do not depend on what was selected before;
 * evaluateCertTransactionFlag alone expects its directory to be current. Steps run in order and
 * the first failure ends the operation with 0 and a numbered error entry, while success is 1. The
 * card serial number is the one value kept between calls, and opening or closing the card empties
 * it.
 */
#include "talmccm3.h"

namespace {

// These signature texts become part of the error location, after the source name and a colon, so
// changing one changes the location that callers see in the error entry.
const std::string kVerifyPIN =
    "TAlmCCM3::verifyPIN(int &pinStateIsKnown, int &triesLeft, string pin, string random)";
const std::string kChangePIN = "changePIN(int &pinStateIsKnown, int &triesLeft,string oldPin,"
                               "string newPin, string random)";
const std::string kPerformSign = "performSign(string data,string& sign,int dohash)";
const std::string kReadCardSN = "readCardSN(string &cardSN)";
const std::string kGetCardSN = "getCardSN(string &cardSN)";
const std::string kEvaluateFlag =
    "evaluateCertTransactionFlag(string &certFile, string &signFile, int &signObject)";
const std::string kReadEFCert = "readEFCert(map<string,string> &certMap)";
const std::string kReadID = "readID(map<string,string> &idMap)";
const std::string kReadPublicKey = "readPublicKey(string& mod,string& exp)";
const std::string kReadCert = "readCert(string &cert, string &certVersion)";
const std::string kReadCertString = "readCertString(string &certString)";
const std::string kReadCertSerialNo = "readCertSerialNo(string &certSerialNo)";
const std::string kReadCAKey = "readCAKey(string &mod, string &exp)";
const std::string kDoInitialisation =
    "doInitialisation(map<string,string> &resultMap, map<string,string> initMap)";
const std::string kDoPersonalisation =
    "doPersonalisation(map<string,string> &resultMap, map<string,string> persMap)";

// The project's terminal key (1024 bits). The cards of this system's fixtures hold its public
// half as key 20; a real card of the institution holds the institution's own key instead.
const char* const kTerminalModulus =
    "B3362480FC07772311E37C993259EB05EC439BD88655A2F297F9A449209CA7FBE85EC7258C616489DE2086FC07"
    "C70A9050B7BB2F0AF818036F28E0F0E3B3CC3D3B447422D812CC83F38FD7153730D50563881AE62947AA439A60"
    "774E53B2C3C1DD67E729E1858CBC0E40CFE641DBBD82E12415A632FE17068F3CA90C041AC215";
const char* const kTerminalPrivateExponent =
    "A8294DE79A9686BC69B4C4DE1BD93427C2A34E41C70BE4732F18198865099AB74E3C6132629FA0EF9D77783256"
    "39F737A40643A6C8EC33DC451A5EB8AB71B35ACF9D23DE0CC513B37540D53D41A1C7A3A0E1DA8B5522AC8D9776"
    "56E6C9B9E83CB3B09B8EDB723DEB23BB2EBD1F783892F0BC18CD6A5C2ADA219897C6CF4329A1";
constexpr int kTerminalKeyNumber = 20;
// The challenge is 16 bytes, or 32 hex digits; readID derives the length of its zero filling from
// this value.
constexpr int kChallengeBytes = 16;
// CHANGE REFERENCE DATA carries both doubled codes with a one-byte Lc.
constexpr std::size_t kMaxChangePinLength = 63;

} // namespace

// The first text names this class in error locations and trace lines, the second is what
// getProfileName returns.
TAlmCCM3::TAlmCCM3(ADevice* device, int keepOpen)
    : TAlmCCOlderCard<TM3>(device, keepOpen, "talmccm3", "ALMCCM3") {}

TAlmCCM3::~TAlmCCM3() = default;

int TAlmCCM3::verifyPIN(int& pinStateIsKnown, int& triesLeft, std::string pin,
                        std::string /*random*/) {
    // verifyPinCode zeroes both outputs, refuses an overlong PIN, selects the MF and only then
    // calls the lambda with the doubled code. PIN "1234" has the bytes 31 32 33 34, so the code
    // sent for number 1 is 3132333431323334.
    return verifyPinCode(kVerifyPIN, pinStateIsKnown, triesLeft, pin, [&](const std::string& code) {
        return TM3::verifyCode(pinStateIsKnown, triesLeft, 1, code);
    });
}

int TAlmCCM3::verifyPIN(std::string pin, std::string random) {
    // The short form drops the PIN state and the tries left. A failure leaves two entries, the
    // long form's own and then number 10.
    return verifyPinShortForm(pin, random);
}

int TAlmCCM3::changePIN(int& pinStateIsKnown, int& triesLeft, std::string oldPin,
                        std::string newPin, std::string /*random*/) {
    // The limit is lower than for a verify because two doubled codes share one command: 63
    // characters give 126 bytes per code and 252 together, while 64 would give 256 and no longer
    // fit a one-byte length. A failed change is error 2 here, whereas a failed verify is error 1.
    return changePinCode(kChangePIN, pinStateIsKnown, triesLeft, oldPin, newPin,
                         kMaxChangePinLength, 2,
                         [&](const std::string& oldCode, const std::string& newCode) {
                             return changeCode(pinStateIsKnown, triesLeft, 1, oldCode, newCode, 0);
                         });
}

int TAlmCCM3::changePIN(std::string oldPin, std::string newPin, std::string random) {
    return changePinShortForm(oldPin, newPin, random);
}

int TAlmCCM3::performSign(std::string data, std::string& sign, int dohash) {
    // Cleared first so that an early return cannot leave an older signature with the caller.
    sign.clear();
    if (select("3F00", 0, 0) != 1)
        return fail(kPerformSign, 0, "Select MF failed");
    if (select("4000", 0, 0) != 1)
        return fail(kPerformSign, 1, "Select DF4000 failed");
    if (select("4002", 0, 0) != 1)
        return fail(kPerformSign, 2, "Select EF4002 failed");
    // With dohash 0 the data goes to the card unchanged, so the caller must pass the finished hash
    // in hex. The flag runs opposite to that of performVerify, which does the hashing when its
    // flag is 0.
    if (dohash != 0)
        data = calculateSHA1Hex(data);
    if (rsaSign(sign, 2, data, 128) != 1) {
        sign.clear();
        return fail(kPerformSign, 3, "rsaSign failed");
    }
    return 1;
}

int TAlmCCM3::readCardSN(std::string& cardSN) {
    // The default for `where` is evaluated at each call of the lambda, so the trace line names the
    // step that failed. Emptying the cache here makes the next getCardSN ask the card again.
    auto failed = [&](int errorNo, const std::string& message, int where = __builtin_LINE()) {
        cardSerialNumber.clear();
        return fail(kReadCardSN, errorNo, message, "", where);
    };
    if (select("3F00", 0, 0) != 1)
        return failed(0, "Select MF failed");
    if (select("0100", 0, 0) != 1)
        return failed(1, "Select DF0100 failed");
    if (select("0102", 0, 0) != 1)
        return failed(2, "Select EF0102 failed");
    std::string data;
    const int read = readBinary(data, 12, 0, 0);
    // Traced before the result is checked, so that whatever a failed read returned is still
    // visible.
    trace("data: " + data);
    if (read != 1)
        return failed(3, "readBinary 0102 failed");
    // The caller's string and the cache are set only after a successful read; on failure cardSN
    // keeps its former value.
    cardSN = data;
    cardSerialNumber = data;
    return 1;
}

int TAlmCCM3::getCardSN(std::string& cardSN) {
    // An empty cache means "not read yet".
    if (!cardSerialNumber.empty()) {
        cardSN = cardSerialNumber;
        return 1;
    }
    if (readCardSN(cardSN) == 0)
        return fail(kGetCardSN, 1, "readCardSN failed");
    return 1;
}

int TAlmCCM3::evaluateCertTransactionFlag(std::string& certFile, std::string& signFile,
                                          int& signObject) {
    certFile.clear();
    signFile.clear();
    signObject = 0;
    // There is no select of MF or DF 4000 here, so the caller must have done both. Afterwards EF
    // 4001 is the selected file, and the caller has to select the next one itself.
    if (select("4001", 2, 0) != 1)
        return fail(kEvaluateFlag, 10,
                    "Call of method select() failed: Select EF4001. Make sure DF 4000 is "
                    "selected");
    std::string flag;
    if (readBinary(flag, 2, 0, 0) != 1)
        return fail(kEvaluateFlag, 20, "Call of readBinary failed for EF4001");
    // The two flag bytes are compared as four hex digits: bytes 00 02 read as "0002" and lead to
    // EF 4013, EF 4003 and object 0x21. Another value, such as "0000", is error 30 and leaves the
    // outputs empty.
    if (flag == "0001") {
        certFile = "4012";
        signFile = "4002";
        signObject = 0x20;
        return 1;
    }
    if (flag == "0002") {
        certFile = "4013";
        signFile = "4003";
        signObject = 0x21;
        return 1;
    }
    return fail(kEvaluateFlag, 30, "TransactionFlag invalid", "flag:" + flag);
}

int TAlmCCM3::readEFCert(StringMap& certMap) {
    auto failed = [&](int errorNo, const std::string& message, const std::string& desc = "",
                      int where = __builtin_LINE()) {
        // Entries already parsed are dropped too, so a failed call never hands out a partly filled
        // map.
        certMap.clear();
        return fail(kReadEFCert, errorNo, message, desc, where);
    };
    if (select("3F00", 0, 0) != 1)
        return failed(0, "Select MF failed");
    if (select("4000", 0, 0) != 1)
        return failed(10, "Select DF4000 failed");
    std::string certFile;
    std::string signFile;
    int signObject = 0;
    // Must follow the select of DF 4000. Only certFile is used here; the other two outputs are
    // there because the call requires them.
    if (evaluateCertTransactionFlag(certFile, signFile, signObject) != 1)
        return failed(15, "Call to method evaluateCertTransactionFlag failed");
    trace("Select CertEF : " + certFile);
    if (select(certFile, 0, 0) != 1)
        return failed(20, "Call to method select failed", "EF" + certFile);
    std::string data;
    if (readBinary(data, 2072, 0, 0) != 1)
        return failed(25, "readBinary failed");
    trace("Data read from EF" + certFile + " : " + data);
    if (tlvStructToMap(data, certMap, {"01", "02", "03", "04", "05", "06"}, 0, 1, 2, 1) != 1)
        return failed(30, "Analysing Data in EF Cert failed", "fid: " + certFile);
    // The parse leaves the values as hex text, and these four are turned into bytes. Tags "02" and
    // "03" stay hex, and readCertSerialNo passes "03" on in that form.
    for (const char* tag : {"01", "04", "05", "06"})
        certMap[tag] = hexToBin(certMap[tag]);
    return 1;
}

int TAlmCCM3::readCertificate(StringMap& certMap) {
    // The map is emptied even though the operation is refused. With the empty signature the error
    // location is just "talmccm3:".
    certMap.clear();
    return notAvailable("", "readCertificate");
}

int TAlmCCM3::readID(StringMap& idMap) {
    idMap.clear();
    if (select("3f00", 0, 0) != 1)
        return fail(kReadID, 0, "Call of method select() failed: Select MF");
    if (select("4000", 0, 0) != 1)
        return fail(kReadID, 1, "Call of method select() failed: Select DF4000");
    std::string challenge;
    if (getChallenge(challenge, kChallengeBytes) != 1)
        return fail(kReadID, 2, "Call of method getChallenge failed");
    // 2 * (128 - 16) = 224 zero digits and the 32 challenge digits make 256 digits, the 128 bytes
    // of the 1024-bit modulus. The leading zeros also keep the number below the modulus, as the
    // RSA calculation needs.
    const std::string block = std::string(2 * (128 - kChallengeBytes), '0') + challenge;
    std::string response;
    // Exceptions end here as error 3, and an empty result is error 4, so callers only ever see
    // return codes.
    try {
        response = calculateRSAHex(block, kTerminalModulus, kTerminalPrivateExponent, 0);
    } catch (...) {
        return fail(kReadID, 3, "Exception while trying to encrypt Challenge");
    }
    if (response.empty())
        return fail(kReadID, 4, "Encryption for External Authenticate failed");
    // The response answers the challenge fetched above, so the two steps belong together and must
    // stay in this order, ahead of the access code and the select of EF 4041.
    if (externalAuthenticate(kTerminalKeyNumber, response) != 1)
        return fail(kReadID, 5, "External Authenticate failed");
    if (verifyCode(5, identityAccessCode) != 1)
        return fail(kReadID, 6, "Call of method verifyCode() failed");
    if (select("4041", 0, 0) != 1)
        return fail(kReadID, 7, "Call of method select EF4041");
    std::string data;
    if (readBinary(data, 204, 0, 0) != 1)
        return fail(kReadID, 8, "Call of method readBinary");
    // Its error numbers start at 20 and so stay apart from 0 to 8 above; `false` keeps the parsed
    // identity from being printed. The eakz byte is read as signed, so FF becomes "-1".
    return parseIdentity(kReadID, data, idMap, false);
}

// messages[0] and messages[1] belong to the file's select and read; messages[2] is for the
// caller's own parse failure, error 4. Failures are recorded here under the caller's signature,
// which is why callers just return 0.
int TAlmCCM3::readKeyFile(const std::string& signature, const std::string& fid, int size,
                          std::string& data, const std::string (&messages)[3]) {
    if (select("3f00", 0, 0) != 1)
        return fail(signature, 0, "Select MF failed");
    if (select("4000", 0, 0) != 1)
        return fail(signature, 1, "Select DF4000 failed");
    if (select(fid, 0, 0) != 1)
        return fail(signature, 2, messages[0]);
    const int read = readBinary(data, size, 0, 0);
    trace("data: " + data);
    if (read != 1)
        return fail(signature, 3, messages[1]);
    return 1;
}

int TAlmCCM3::readPublicKey(std::string& mod, std::string& exp) {
    const std::string messages[3] = {"Select EF4002 failed", "readBinary 4002 failed",
                                     "Analysing Data in EF4002 failed"};
    std::string data;
    if (readKeyFile(kReadPublicKey, "4002", 624, data, messages) != 1)
        return 0;
    StringMap values;
    // cutPadding shortens `data` in place before the strict parse: "960103FFFF" is tag 96, length
    // 1, value 03, then filler, and becomes "960103". With "960103FF00" it returns false and the
    // parse is skipped. Both failures are error 4.
    if (!cutPadding(data, "FF", 1) || tlvStructToMap(data, values, {"95", "96"}, 1, 1, 1, 1) != 1)
        return fail(kReadPublicKey, 4, messages[2], "Corrupt data: " + data);
    mod = binToHex(values["95"]);
    exp = binToHex(values["96"]);
    trace("exp: " + exp);
    trace("mod: " + mod);
    return 1;
}

// The second parameter is called `version` and not `certVersion` as in the header, because that
// name would hide the class constant assigned below. The version is thus fixed text and not read
// from the card.
int TAlmCCM3::readCert(std::string& cert, std::string& version) {
    const std::string messages[3] = {"Select EF4002 failed", "readBinary 4002 failed",
                                     "Analysing Data in 4002 failed"};
    cert.clear();
    version.clear();
    std::string data;
    if (readKeyFile(kReadCert, "4002", 624, data, messages) != 1)
        return 0;
    StringMap values;
    if (!cutPadding(data, "FF", 1) || tlvStructToMap(data, values, {"94"}, 1, 1, 1, 1) != 1)
        return fail(kReadCert, 4, messages[2]);
    cert = binToHex(values["94"]);
    version = certVersion;
    return 1;
}

int TAlmCCM3::readCAKey(std::string& caMod, std::string& caExp) {
    const std::string messages[3] = {"Select EF4003 failed", "readBinary 4003 failed",
                                     "Analysing Data in EF4003 failed"};
    trace("lese CA Key ...");
    std::string data;
    if (readKeyFile(kReadCAKey, "4003", 204, data, messages) != 1)
        return 0;
    StringMap values;
    if (!cutPadding(data, "FF", 1) || tlvStructToMap(data, values, {"99", "9A"}, 1, 1, 1, 1) != 1)
        return fail(kReadCAKey, 4, messages[2]);
    // Both outputs are written only after the parse has succeeded, so a failure leaves the
    // caller's values as they were.
    caMod = binToHex(values["99"]);
    caExp = binToHex(values["9A"]);
    return 1;
}

int TAlmCCM3::readCertString(std::string& certString) {
    const std::string messages[3] = {"Select EF4002 failed", "readBinary 4002 failed",
                                     "Analysing Data in 4002 failed"};
    certString.clear();
    trace("lese/rekonstruiere CertString...");
    std::string data;
    if (readKeyFile(kReadCertString, "4002", 624, data, messages) != 1)
        return 0;
    StringMap values;
    if (!cutPadding(data, "FF", 1) ||
        tlvStructToMap(data, values, {"91", "95", "96", "97", "98"}, 1, 1, 1, 1) != 1)
        return fail(kReadCertString, 4, messages[2]);
    // Tag 91 is only traced. The string is made of 97, 96, 95 and 98 in that order, with the
    // exponent ahead of the modulus. A key byte 01 first becomes the two characters "01" and then
    // the hex 3031, while the bytes of 97 and 98 are encoded once.
    trace("CertStr beschr.: " + values["91"]);
    // The key values go in as their hex text, so the whole is hex-encoded a second time.
    certString =
        binToHex(values["97"] + binToHex(values["96"]) + binToHex(values["95"]) + values["98"]);
    return 1;
}

int TAlmCCM3::readCertSerialNo(std::string& certSerialNo) {
    certSerialNo.clear();
    StringMap certMap;
    // The serial number comes from the certificate file that the transaction flag currently names,
    // taken from the certificate string under tag "03".
    if (readEFCert(certMap) != 1)
        return fail(kReadCertSerialNo, 0, "Call to method readEFCert failed");
    StringMap elements;
    if (certDefaults.certStringToMap(certMap["03"], elements) == 0)
        return fail(kReadCertSerialNo, 10, "certStringToMap failed");
    certSerialNo = elements["certSerialNr"];
    return 1;
}

int TAlmCCM3::readCertType(std::string& certType) {
    // Sends nothing to the card and cannot fail; the answer is the constant layout name in the
    // base class.
    return sharedReadCertType(certType);
}

int TAlmCCM3::doInitialisation(StringMap& /*resultMap*/, StringMap /*initMap*/) {
    // Refused with error 0 before anything is sent; resultMap is left untouched.
    return notAvailable(kDoInitialisation, "doInitialisation");
}

int TAlmCCM3::doPersonalisation(StringMap& /*resultMap*/, StringMap /*persMap*/) {
    return notAvailable(kDoPersonalisation, "doPersonalisation");
}
