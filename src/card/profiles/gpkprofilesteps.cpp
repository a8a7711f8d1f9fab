/*
 * Carries out the card operations of the GPK profiles as free functions that work on a card object
 * handed in by the caller. Apart from one file id, state lives in the card, namely its currently
 * selected file and its secure messaging, and in the caller's strings, so the order of the select
 * calls matters. Operations on certificates and keys go from the MF to DF 4000, read the flag in
 * EF 4001 and derive from it which of two sets of files is current. The write steps expect DF 4000
 * to be selected already. A failing step records an error under the location the caller passed and
 * returns 0.
 */
#include "gpkprofilesteps.h"

#include "cardcommandtext.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"

#include <algorithm>

namespace gpkprofile {

namespace {

using cardcommand::isHex;
using cardcommand::wipe;
using cardcommand::Wiped;

const string kSlot1CertFile = "4012";

// Returns 0 so that a caller can record and leave in one statement. When a nested step fails, the
// inner location is recorded first and the outer one after it.
int failWith(TPXError& errors, const string& where, int errorNo, const string& message,
             const string& desc = "") {
    errors.setLastError(where, errorNo, message, desc);
    return 0;
}

} // namespace

// Opens the card, then reads the serial number and the ATR, and accepts the card only if the ATR
// equals an entry of the known list. A failure at any step clears the serial, so a caller that
// keeps it cannot derive keys for a card that was refused.
int openCard(TGPK8000& card, const string& where, std::initializer_list<KnownAtr> known,
             string& serial, string& atr, string& chipName) {
    auto fail = [&](int errorNo, const string& message, const string& desc = "") {
        serial.clear();
        return failWith(card, where, errorNo, message, desc);
    };
    // The qualified call runs the base class version directly, without virtual dispatch to an
    // override in a derived class.
    if (card.TSmartCard::open() != 1)
        return fail(1, "Call of method TGPK8000::open() failed");
    // Every card key and code is derived from these 8 bytes: anything else is no serial number.
    if (card.readCardSN(serial) != 1 || serial.size() != 16 || !isHex(serial))
        return fail(2, "Call of method readCardSN failed");
    if (card.getATR(atr, 1) != 1)
        return fail(10, "Call of method getATR failed");
    for (const KnownAtr& k : known) {
        if (atr == k.atr) {
            chipName = k.chipName;
            return 1;
        }
    }
    return fail(30, "ATR indicates that card is no Gemplus GPK8000 or GPK16000V1", "ATR: " + atr);
}

// A non-empty cached serial is returned without touching the card, so the selected file stays as
// it was; an empty one means a read from the card.
int cardSN(TGPK8000& card, const string& where, const string& cached, string& cardSN) {
    if (!cached.empty()) {
        cardSN = cached;
        return 1;
    }
    if (card.readCardSN(cardSN) != 1) {
        cardSN.clear();
        return failWith(card, where, 1, "readCardSN failed");
    }
    return 1;
}

int readIssuer(TGPK8000& card, const string& where, string& issuerReference) {
    auto fail = [&](int errorNo, const string& message) {
        issuerReference.clear();
        return failWith(card, where, errorNo, message);
    };
    if (card.select("3F00", 0, 0) != 1)
        return fail(5, "Call to method select failed for MF (3F00)");
    if (card.select("0100", 1, 0) != 1)
        return fail(15, "Call to method select failed for DF 0100");
    if (card.select("0102", 2, 0) != 1)
        return fail(20, "Call to method select failed for EF 0102");
    if (card.readBinary(issuerReference, 12, 0, 0, 4) != 1)
        return fail(25, "Call to method readBinary failed for EF 0102");
    return 1;
}

// The meta key arrives by value, so the wipe on leaving affects this copy and not the caller's
// stored key. On failure the output is wiped too, in case a partial key was left in it.
int cardDependentKey(TGPK8000& card, const string& where, string& cardKey, string metaKey,
                     string data) {
    Wiped wipeMeta(metaKey);
    if (card.calculateCardSystemKey(cardKey, metaKey, std::move(data)) != 1) {
        wipe(cardKey);
        return failWith(card, where, 0, "Call to method calculateCardSystemKey failed");
    }
    return 1;
}

// Encrypts the data under the key with triple DES. After blanks are dropped, the key must be 32
// hex digits (16 bytes) and the data 16 (8 bytes, one cipher block), which is just the size
// openCard demands of a serial number. The old code is wiped before the checks, so a refused call
// cannot leave a stale one behind.
int cardDependentCode(TGPK8000& card, const string& where, string& code, string key, string data) {
    Wiped wipeKey(key);
    std::erase(key, ' ');
    std::erase(data, ' ');
    wipe(code);
    if (key.size() != 32 || !isHex(key))
        return failWith(card, where, 0, "Param Error: key has wrong length");
    if (data.size() != 16 || !isHex(data))
        return failWith(card, where, 1, "Param Error: data has wrong length");
    code = encrypt3DESECBHex(data, key);
    return 1;
}

// Derives the card's own key from the meta key stored under 3F11 and the serial number, then
// activates secure messaging with it and the caller's random value. A missing map entry ends the
// call before any derivation. The derived key lives only in this function's local string, which is
// wiped on return.
int openPinSession(TGPK8000& card, const string& where, const string& keyWhere,
                   const StringMap& secMesKeys, const string& serial, const string& random) {
    const string keyFid = "3F11";
    const string keyDetail = "Failure for key nr 0 in EF:" + keyFid;
    if (card.select("3F00", 0, 0) != 1)
        return failWith(card, where, 3, "Select() failed");
    const auto meta = secMesKeys.find(keyFid);
    if (meta == secMesKeys.end())
        return failWith(card, where, 10, "Entry for SecMesKey nr 0 in EF 3F11 missing");
    if (card.select("3F00", 0, 0) == 0)
        return failWith(card, where, 20, "Call to method select failed for MF");
    string cardKey;
    Wiped wipeCardKey(cardKey);
    if (cardDependentKey(card, keyWhere, cardKey, meta->second, serial) != 1)
        return failWith(card, where, 30, "Call to method calculateCardDependentKey failed",
                        keyDetail);
    if (card.activateSecMesState(keyFid, cardKey, 0, 0, random) != 1)
        return failWith(card, where, 35, "Call to method activateSecMesState failed", keyDetail);
    return 1;
}

// Turns the typed PIN into the block the card expects through the caller's userPin function, opens
// the secure session and then presents the block. The session must come before verifyCode, and the
// block is built first so that a PIN that cannot be converted fails before the session is opened.
int verifyUserPin(TGPK8000& card, const string& where, const string& keyWhere,
                  const StringMap& secMesKeys, const string& serial, const string& random,
                  const string& pin, const UserPinBlock& userPin, int& pinStateIsKnown,
                  int& triesLeft) {
    // Both results are reset first, so an early failure reads as an unknown state and not as a
    // card with no tries left.
    pinStateIsKnown = 0;
    triesLeft = 0;
    if (serial.empty())
        return failWith(card, where, 1, "No CardSerialNumber available");
    string pinHex = removeBlanks(binToHex(pin));
    string block;
    // The guards are set up before the block is filled, so every return below passes through their
    // destructors.
    cardcommand::Wiped wipePinHex(pinHex);
    cardcommand::Wiped wipeBlock(block);
    if (userPin(block, pinHex) != 1)
        return failWith(card, where, 4, "Calculate UserPin failed");
    if (openPinSession(card, where, keyWhere, secMesKeys, serial, random) != 1)
        return 0;
    if (card.TGPK2000::verifyCode(pinStateIsKnown, triesLeft, 0, block, 1) != 1)
        return failWith(card, where, 5, "VerifyCode() failed");
    return 1;
}

// Needs DF 4000 to be selected and leaves EF 4001 selected, so callers must select their own file
// afterwards. Flag 0001 gives certificate file 4012 with key file 4002, and 0002 gives 4013 with
// 4003. Any other value is an error with both names cleared; there is no default set.
int evaluateFlag(TGPK8000& card, const string& where, string& certFile, string& signFile) {
    auto fail = [&](int errorNo, const string& message, const string& desc = "") {
        certFile.clear();
        signFile.clear();
        return failWith(card, where, errorNo, message, desc);
    };
    if (card.select("4001", 2, 0) != 1)
        return fail(10,
                    "Call of method select() failed: Select EF4001. Make sure DF 4000 is selected");
    string flag;
    if (card.readBinary(flag, 2, 0, 0, 4) != 1)
        return fail(20, "Call of readBinary failed for EF4001");
    if (flag == "0001") {
        certFile = "4012";
        signFile = "4002";
        return 1;
    }
    if (flag == "0002") {
        certFile = "4013";
        signFile = "4003";
        return 1;
    }
    return fail(30, "TransactionFlag invalid", "flag:" + flag);
}

// Anything but 4012 maps to 4015, so pass only a name that evaluateFlag returned: an empty or
// wrong one would silently pick the second set.
string caKeyFileOf(const string& certFile) {
    return certFile == kSlot1CertFile ? "4014" : "4015";
}

// Gives the key file that is not in use: with 4012 current, signing uses 4002 and the result is
// 4003.
string otherKeyFileOf(const string& certFile) {
    return certFile == kSlot1CertFile ? "4003" : "4002";
}

// Signs with the key file the flag names, which has to be selected before rsaSign. The signature
// is cleared on each failure, so the caller never sees a partial one.
int sign(TGPK8000& card, const string& where, const string& flagWhere, const string& mf,
         const string& data, string& signature, int dohash) {
    auto fail = [&](int errorNo, const string& message, const string& desc = "") {
        signature.clear();
        return failWith(card, where, errorNo, message, desc);
    };
    if (card.select(mf, 0, 0) != 1)
        return fail(0, "Select MF failed");
    if (card.select("4000", 1, 0) != 1)
        return fail(10, "Select DF4000 failed");
    string certFile, signFile;
    if (evaluateFlag(card, flagWhere, certFile, signFile) != 1)
        return fail(15, "Call to method evaluateCertTransactionFlag failed");
    if (card.select(signFile, 2, 0) != 1)
        return fail(20, "Select EF failed", "fid:" + signFile);
    if (card.rsaSign(signature, signFile, data, 128, 0, dohash) != 1)
        return fail(30, "rsaSign failed");
    return 1;
}

// Reads the modulus from record 2 and the exponent from record 3 of the current key file. If the
// exponent fails, the modulus already read is cleared as well, so the two are delivered together
// or not at all.
int readPublicKey(TGPK8000& card, const string& where, const string& flagWhere, string& mod,
                  string& exp,
                  const std::function<string(const string& keyFile)>& selectEfMessage) {
    auto fail = [&](int errorNo, const string& message) {
        mod.clear();
        exp.clear();
        return failWith(card, where, errorNo, message);
    };
    if (card.select("3F00", 0, 0) != 1)
        return fail(0, "Call of method select() failed: Select MF");
    if (card.select("4000", 1, 0) != 1)
        return fail(1, "Call of method select() failed: Select DF4000");
    string certFile, signFile;
    if (evaluateFlag(card, flagWhere, certFile, signFile) != 1)
        return fail(10, "Call of method evaluateCertTransactionFlag failed");
    if (card.select(signFile, 2, 0) != 1)
        return fail(2, selectEfMessage(signFile));
    // A leading byte, then the value least significant byte first; a shorter record would
    // give a shorter key.
    string record;
    // 129 bytes are 258 hex digits; skipping the first byte leaves 256 digits, a 128-byte modulus.
    // Without the size check substr would quietly return fewer digits.
    if (card.readRecord(record, 2, 129, false) != 1 || record.size() < 2 * 129u)
        return fail(3, "Call of method readRecord  Nr.2 failed");
    mod = swapByteOrder(record.substr(2, 256));
    if (card.readRecord(record, 3, 4, false) != 1 || record.size() < 2 * 4u)
        return fail(4, "Call of method readRecord  Nr.3 failed");
    // Three bytes remain after the leading one: a record 00030000 gives 030000, which becomes
    // 000003 once the byte order is swapped.
    exp = swapByteOrder(record.substr(2, 6));
    return 1;
}

// Works without a card. With hashed equal to 0 the data is hashed with SHA-1 here; any other value
// means the data already is the hash. The result of verifyRSASignature is passed on as it is, and
// only exceptions are recorded as errors.
int verify(TPXError& errors, const string& where, string data, const string& signature,
           const string& mod, const string& exp, int hashed) {
    if (hashed == 0) {
        try {
            data = calculateSHA1Hex(data);
        } catch (...) {
            return failWith(errors, where, 10, "Exception raised while trying to hash data");
        }
    }
    try {
        return verifyRSASignature(data, signature, mod, exp);
    } catch (...) {
        return failWith(errors, where, 20,
                        "Exception raised by call of method verifyRSASignature(data,sign,mod,exp)");
    }
}

// The common path of the file readers below. A non-empty fixedFid is read directly and the flag is
// not consulted; otherwise pick turns the current certificate file into the file wanted. The name
// ends up in fid, so callers can put it in their own error texts.
int readCurrentFile(TGPK8000& card, const string& where, const string& flagWhere, const string& mf,
                    const std::function<string(const string& certFile)>& pick,
                    const string& fixedFid, int bytes, string& content, string& fid) {
    content.clear();
    if (card.select(mf, 0, 0) != 1)
        return failWith(card, where, 0, "Select MF failed");
    if (card.select("4000", 1, 0) != 1)
        return failWith(card, where, 10, "Select DF4000 failed");
    fid = fixedFid;
    if (fid.empty()) {
        string certFile, signFile;
        if (evaluateFlag(card, flagWhere, certFile, signFile) != 1)
            return failWith(card, where, 15, "Call to method evaluateCertTransactionFlag failed");
        fid = pick(certFile);
    }
    if (card.select(fid, 2, 0) != 1)
        return failWith(card, where, 20, "Call to method select failed", "EF" + fid);
    if (card.readBinary(content, bytes, 0, 0, 4) != 1) {
        content.clear();
        return failWith(card, where, 25, "readBinary failed");
    }
    return 1;
}

namespace {
// The pick function for reading the certificate file itself.
string same(const string& certFile) {
    return certFile;
}
} // namespace

int readCertFile(TGPK8000& card, const string& where, const string& flagWhere, int bytes,
                 const std::list<string>& tags, StringMap& certMap) {
    string content, fid;
    if (readCurrentFile(card, where, flagWhere, "3F00", same, "", bytes, content, fid) != 1) {
        certMap.clear();
        return 0;
    }
    if (tlvStructToMap(content, certMap, tags, 0, 1, 2, 1) != 1) {
        certMap.clear();
        return failWith(card, where, 30, "Analysing Data in EF Cert failed", "fid: " + fid);
    }
    // These tags hold text that certRecord stored as hex, so they are turned back here; the others
    // stay hex. Indexing also creates an empty entry for a tag the record lacks.
    for (const char* tag : {"01", "04", "05", "06"})
        certMap[tag] = hexToBin(certMap[tag]);
    return 1;
}

// An empty efCertFID means the current certificate file. The number is returned in the form it has
// in the parsed record, without conversion to text.
int readCertSN(TGPK8000& card, const string& where, const string& flagWhere, int bytes,
               const string& efCertFID, string& certSN) {
    certSN.clear();
    string content, fid;
    if (readCurrentFile(card, where, flagWhere, "3F00", same, efCertFID, bytes, content, fid) != 1)
        return 0;
    StringMap parsed;
    if (tlvStructToMap(content, parsed, {}, 0, 1, 2, 0) != 1)
        return failWith(card, where, 30, "Analysing Data in EF Cert failed", "fid: " + fid);
    const auto sn = parsed.find("07");
    if (sn == parsed.end())
        return failWith(card, where, 35, "Tag 07 (certSN) missing in TLVStruct");
    certSN = sn->second;
    return 1;
}

// The flag leads to the CA key through the certificate file: 0001 gives 4012 and so 4014. Only the
// version is converted to text. The outputs are cleared up front, so every failing return leaves
// them empty.
int readCAKey(TGPK8000& card, const string& where, const string& flagWhere, const string& mf,
              string& caMod, string& caExp, string& caKeyVersion) {
    caMod.clear();
    caExp.clear();
    caKeyVersion.clear();
    string content, fid;
    if (readCurrentFile(card, where, flagWhere, mf, caKeyFileOf, "", 792, content, fid) != 1)
        return 0;
    StringMap parsed;
    if (tlvStructToMap(content, parsed, {"01", "02", "03"}, 0, 1, 2, 1) != 1)
        return failWith(card, where, 30, "Call to method tlvStructToMap failed.", "EF " + fid);
    caKeyVersion = hexToBin(parsed["01"]);
    caMod = parsed["02"];
    caExp = parsed["03"];
    return 1;
}

// The keys of names are the tags to parse and its values are the keys used in tokenMap. A tag
// absent from the parsed data yields an empty string, and entries of tokenMap under other keys
// survive a successful call.
int readTokenInfo(TGPK8000& card, const string& where, int bytes,
                  const std::map<string, string>& names, int parseErrorNo, StringMap& tokenMap) {
    auto fail = [&](int errorNo, const string& message) {
        tokenMap.clear();
        return failWith(card, where, errorNo, message);
    };
    if (card.select("3F00", 0, 0) != 1)
        return fail(10, "Call to method select failed for MF");
    if (card.select("3F02", 2, 0) != 1)
        return fail(20, "Call to method select failed for EF 3F02");
    string content;
    if (card.readBinary(content, bytes, 0, 0, 4) != 1)
        return fail(30, "Call to method readBinary failed for EF 3F02");
    std::list<string> tags;
    for (const auto& [tag, name] : names)
        tags.push_back(tag);
    StringMap parsed;
    if (tlvStructToMap(content, parsed, tags, 1, 1, 1, 1) != 1)
        return fail(parseErrorNo,
                    "Call to method tlvStructToMap failed for data stored in EF 3F02");
    for (const auto& [tag, name] : names)
        tokenMap[name] = parsed[tag];
    return 1;
}

// Builds the certificate record without writing it. The map is a copy, so turning its text values
// into hex does not change the caller's. The number under tag 07 is required but not converted, as
// it is expected in hex already.
int certRecord(TGPK8000& card, const string& where, StringMap tlvMapCert,
               const std::list<string>& order, string& tlv) {
    tlv.clear();
    struct Check {
        const char* tag;
        int errorNo;
        bool text;
    };
    for (const Check& c : {Check{"01", 20, true}, Check{"07", 30, false}, Check{"04", 25, true},
                           Check{"05", 26, true}, Check{"06", 30, true}}) {
        const auto it = tlvMapCert.find(c.tag);
        if (it == tlvMapCert.end())
            return failWith(card, where, c.errorNo,
                            string("Param Error: Tag ") + c.tag + " missing in tlvMapCert");
        if (c.text)
            it->second = binToHex(it->second);
    }
    if (mapToTLVStruct(tlvMapCert, tlv, order, 0, 1, 2) != 1)
        return failWith(card, where, 40, "Call to method mapToTLVStruct failed");
    return 1;
}

// The inverse of readCAKey: the version is turned from text into hex, while modulus and exponent
// are taken as they come. Only the two CA key files are accepted, which is checked before anything
// else.
int caKeyRecord(TGPK8000& card, const string& where, const string& fid, StringMap caKeyMap,
                string& tlv) {
    tlv.clear();
    if (fid != "4014" && fid != "4015")
        return failWith(card, where, 10, "Param Error: fid must be 4014 or 4015", "fid: " + fid);
    const auto version = caKeyMap.find("01");
    if (version == caKeyMap.end())
        return failWith(card, where, 20, "Param Error: Tag 01 missing in caKeyMap");
    version->second = binToHex(version->second);
    if (mapToTLVStruct(caKeyMap, tlv, {"01", "02", "03"}, 0, 1, 2) != 1)
        return failWith(card, where, 40, "Call to method mapToTLVStruct failed");
    return 1;
}

// Needs DF 4000 selected, since only the EF is selected here. checkSizeFirst decides when an
// oversized record is refused: before the select, leaving the card's selection alone, or after it,
// so that a failing select is reported first.
int writeRecord(TGPK8000& card, const string& where, const string& fid, string tlv, int fileBytes,
                const string& tooLongMessage, bool checkSizeFirst) {
    const std::size_t limit = 2 * static_cast<std::size_t>(fileBytes);
    const bool tooLong = tlv.size() > limit;
    auto refuse = [&] {
        return failWith(card, where, 60, tooLongMessage,
                        "Size(given data):" + intToString(static_cast<int>(tlv.size() / 2)));
    };
    if (checkSizeFirst && tooLong)
        return refuse();
    if (card.select(fid, 2, 0) != 1)
        return failWith(card, where, 50, "Call to method select failed", "EF" + fid);
    if (tooLong)
        return refuse();
    // Ends a shorter record with a zero byte. For 792 bytes the limit is 1584 digits: a record of
    // 1582 grows to exactly 1584, while one of 1584 gets no terminator because it would no longer
    // fit.
    if (tlv.size() < limit)
        tlv += "00";
    if (card.updateBinary(tlv, 0, 0, 4) != 1)
        return failWith(card, where, 60, "Call to method updateBinary failed", "EF" + fid);
    return 1;
}

int writeCAKey(TGPK8000& card, const string& where, const string& fid, StringMap caKeyMap,
               int fileBytes) {
    string tlv;
    if (caKeyRecord(card, where, fid, std::move(caKeyMap), tlv) != 1)
        return 0;
    return writeRecord(
        card, where, fid, tlv, fileBytes,
        "Given Data is to long for EFCAKey. Max. " + intToString(fileBytes) + " bytes.", false);
}

// Hands back the result of verifyCode unchanged; only 0 is recorded as an error, so callers should
// compare with the value they expect.
int verifyEncipheredCode(TGPK8000& card, const string& where, int codeNr, string code) {
    cardcommand::Wiped wipeCode(code);
    const int result = card.TGPK2000::verifyCode(codeNr, code, 1);
    if (result == 0)
        failWith(card, where, 1, "verifyCode failed");
    return result;
}

// Taking the record by value allows indexing with tags it may lack; those give empty strings and
// the caller's map stays unchanged.
void certificateOf(StringMap record, StringMap& certMap) {
    certMap["currentSignFile"] = record["01"];
    certMap["cert"] = record["02"];
    certMap["certString"] = record["03"];
    certMap["certType"] = record["04"];
    certMap["caKeyVersion"] = record["05"];
    certMap["currentCAKeyFile"] = record["06"];
    certMap["certSN"] = record["07"];
}

// Makes the set of the given key file current, the reverse of evaluateFlag. Since signing and
// reading follow this flag, write it only once the new key and certificate are in place. An
// unknown file is refused before the card is touched.
int writeFlag(TGPK8000& card, const string& where, const string& currentSignFid) {
    string flag;
    if (currentSignFid == "4002")
        flag = "0001";
    else if (currentSignFid == "4003")
        flag = "0002";
    else
        return failWith(card, where, 10,
                        "Param Error: currentSignFid must be 4002 or 4003 for this type of card");
    if (card.select("4001", 2, 0) != 1)
        return failWith(card, where, 20, "Call to method select failed", "EF4001");
    if (card.updateBinary(flag, 0, 0, 4) != 1)
        return failWith(card, where, 30, "Call to method updateBinary failed", "EF4001");
    return 1;
}

// Generates into the key file that is not current, so the key in use stays valid. With flag 0001
// the target is 4003; the flag itself is left alone, and signing moves to the new key only after
// writeFlag is called with 4003.
int generateKeyPair(TGPK8000& card, const string& where, const string& flagWhere,
                    const KeyGenerator& generate, StringMap& publicKeyMap) {
    auto fail = [&](int errorNo, const string& message, const string& desc = "") {
        publicKeyMap.clear();
        return failWith(card, where, errorNo, message, desc);
    };
    if (card.select("3F00", 0, 0) != 1)
        return fail(0, "Select MF failed");
    if (card.select("4000", 1, 0) != 1)
        return fail(10, "Select DF4000 failed");
    string certFile, signFile;
    if (evaluateFlag(card, flagWhere, certFile, signFile) != 1)
        return fail(11, "Call to method evaluateCertTransactionFlag failed");
    const string target = otherKeyFileOf(certFile);
    string modulus, exponent;
    if (generate(modulus, exponent, target) != 1)
        return fail(15, "Call to method generateRSAKey failed", "EF: " + target);
    // Clearing first leaves just the two new entries, with nothing from an earlier call.
    publicKeyMap.clear();
    publicKeyMap["publicExponent"] = exponent;
    publicKeyMap["modulus"] = modulus;
    return 1;
}

} // namespace gpkprofile
