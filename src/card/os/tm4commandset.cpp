/*
 * Turns file, code, challenge and signing operations into hex commands, puts some of them into a
 * secured form on request, and judges the card's answer. Where an operation supports it, secMes
 * selects the form: 0 plain, 1 with a MAC, 2 enciphered. The secured forms draw on the keys held
 * in the object, so setSMSigKey or setSMEncKey has to be called before a command is sent that way.
 * Methods return 1 for success and 0 for failure, and an outer method adds its own error entry to
 * that of the inner one.
 */
#include "tm4commandset.h"

#include "cardcommandtext.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"

using namespace cardcommand;

namespace {

const FailureTexts kFailure{"Call of method sendAPDU failed", "Card returncode denotes failure.",
                            "Returncode:"};
// The file commands and the secured sending word their entries otherwise.
const FailureTexts kFileFailure{"Call of method sendAPDU failed", "CardReturnCode denotes failure",
                                "ReturnCode:"};

// Stands in for an empty initialVector in both secured forms; 16 hex characters are the 8 bytes of
// one DES block.
const char kZeroVector[] = "0000000000000000";
// The new Lc of a secured command is one byte: data object 81 and the MAC object add 12 bytes,
// and the ENC form adds 3 bytes to data that its padding rounds up to whole blocks.
constexpr int kMaxSigData = 255 - 12;
// ISO padding adds at least one byte, so 247 bytes become 248 and the new Lc is 251. With 248
// bytes the padding would reach 256, which one length byte cannot express.
constexpr int kMaxEncData = 247;

// A command CLA INS P1 P2 Lc data [Le] taken apart as the transformations read it: the fifth
// byte is always Lc, the data are the next Lc bytes (fewer when the command is shorter), and an
// Le is there when exactly one byte follows the data.
struct CommandParts {
    string cla;
    string insP1P2;
    // Members are initialised in the order of their declaration, and data is cut with the help of
    // lc. Moving lc below data would make that cut read an uninitialised value.
    int lc = 0;
    string data;
    string le;

    // The command must hold at least ten characters, because substr throws when its start lies
    // past the end; securingInputOk sees to that. For 00D6000002AABB00, lc is 2, data is AABB and
    // le is 00: the 16 characters equal 2 * 2 + 12. Without the last byte there are 14 and le
    // stays empty.
    explicit CommandParts(const string& command)
        : cla(command.substr(0, 2)), insP1P2(command.substr(2, 6)),
          lc(hexToInt(command.substr(8, 2))), data(command.substr(10, 2 * lc)) {
        if (command.size() == 2 * static_cast<std::size_t>(lc) + 12)
            le = command.substr(10 + 2 * lc, 2);
    }
    // The data may be a code. Copying is deleted below, so there is one instance to wipe.
    ~CommandParts() { wipe(data); }
    CommandParts(const CommandParts&) = delete;
    CommandParts& operator=(const CommandParts&) = delete;

    // CLA with its low four bits set to 1100: the secured class.
    string securedCla() const { return cla.substr(0, 1) + "C"; }
};

// Normalises the command and the key that both secured forms take and checks them.
int securingInputOk(TPXError& errors, const string& where, string& inCommand, string& key) {
    // Works on the caller's strings in place, so the secured forms continue with text that has no
    // blanks and, for the command, upper case only. The lengths are therefore measured after the
    // blanks are gone. The key must be three DES keys of 8 bytes, 48 characters.
    inCommand = toUpper(removeBlanks(inCommand));
    key = removeBlanks(key);
    if (key.size() != 48) {
        errors.setLastError(where, 10,
                            "Param Error: key has wrong number of characters. Expected: 24.",
                            "key.size():" + sizeText(key));
        return 0;
    }
    if (inCommand.size() % 2 != 0) {
        errors.setLastError(
            where, 20,
            "Param Error: inCommand has uneven number of characters. Are you sure you "
            "gave it in hex?",
            "inCommand.size():" + sizeText(inCommand));
        return 0;
    }
    // CommandParts cuts at fixed positions up to character 10 and relies on this minimum.
    if (inCommand.size() < 10) {
        errors.setLastError(where, 25, "Param Error: inCommand must hold at least CLA INS P1 P2 Lc",
                            "inCommand.size():" + sizeText(inCommand));
        return 0;
    }
    return 1;
}

} // namespace

// The source name becomes part of each error location: tm4_3user gives .\src\tm4_3user.cpp: in
// front of the method signature that at() appends.
TM4CommandSet::TM4CommandSet(ADevice* device, int keepOpen, const string& sourceName)
    : TISO7816Card(device, keepOpen), location(".\\src\\" + sourceName + ".cpp:") {}

TM4CommandSet::~TM4CommandSet() {
    // Freeing a string does not overwrite its contents, so the stored keys and vectors are wiped
    // explicitly.
    wipe(sigKey);
    wipe(sigInitialVector);
    wipe(encKey);
    wipe(encInitialVector);
}

string TM4CommandSet::at(const char* signature) const {
    return location + signature;
}

// ---------------------------------------------------------------------------------------------
// Session

int TM4CommandSet::open() {
    if (TSmartCard::open() != 1) {
        setLastError(at("open()"), 10, "Call to method TISO7816Card::open() failed", "");
        return 0;
    }
    return 1;
}

int TM4CommandSet::close() {
    // A card that refuses the reset is closed all the same; the reset's entries stay listed.
    resetSecurityStatus(0);
    // Has to follow the reset, which still needs the open session to reach the card.
    if (TSmartCard::close() != 1) {
        setLastError(at("close()"), 20, "Call to method TISO7816Card::close() failed", "");
        return 0;
    }
    return 1;
}

int TM4CommandSet::resetSecurityStatus(int mode) {
    const char* signature = "resetSecurityStatus(int mode)";
    if (mode != 0 && mode != 1) {
        setLastError(at(signature), 5,
                     "Param Error: mode must be 0 (=reset MF) or 1 (reset current DF).",
                     "mode:" + intToString(mode));
        return 0;
    }
    // Mode 0 gives P2 00 and mode 1 gives P2 80. The command is a bare header of four bytes, which
    // the secured forms would refuse as too short, so it goes out plain.
    if (sendM4Command("80EA00" + byteHex(mode * 0x80), 0) != 1) {
        setLastError(at(signature), 20, "Call to method sendAPDU failed for change command", "");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Files

int TM4CommandSet::readBinary(string& readResult, int size, int offset, int secMes) {
    // Reads in pieces of readPiece bytes and joins them. The result is all or nothing: when one
    // piece fails, the pieces already read are dropped. A size of 0 sends nothing and succeeds
    // with an empty result.
    const char* signature = "readBinary(string &readResult,int size,int offset,int secMes)";
    readResult.clear();
    if (secMes != 0) {
        setLastError(at(signature), 10, "Secure Messaging not implemented yet.", "");
        return 0;
    }
    if (size < 0 || offset < 0) {
        setLastError(at(signature), 5, "Param Error: size and offset must not be negative",
                     "size:" + intToString(size) + ", offset:" + intToString(offset));
        return 0;
    }
    const int pieces = size / readPiece;
    const int rest = size % readPiece;
    // Every piece must start at a position that P1 P2 can carry: refuse before sending.
    const long long lastStart = offset + 1LL * readPiece * (rest > 0 ? pieces : pieces - 1);
    if (size > 0 && lastStart > 65535) {
        setLastError(at(signature), 7, "Param Error: offset must be <65536",
                     "offset:" + std::to_string(lastStart));
        return 0;
    }
    // The loop runs once more than there are full pieces, and that last round takes the rest. A
    // size of 2 * readPiece + 5 gives two full pieces and one of 5 bytes; with no rest the last
    // round is skipped, since a command with length 0 would ask for something else.
    for (int i = 0; i <= pieces; ++i) {
        const int length = i < pieces ? readPiece : rest;
        if (length == 0)
            continue;
        string data;
        const string command = "00B0" + intToHexPadded(offset + i * readPiece, 2) + byteHex(length);
        if (sendChecked(*this, data, command, at(signature), 13, 15, kFileFailure) != 1) {
            readResult.clear();
            return 0;
        }
        readResult += data;
    }
    return 1;
}

// Writes the buffer in pieces, each as a command of its own. There is no way back: when a later
// piece fails, the earlier ones have already been sent and the method still returns 0. An empty
// buffer with a valid offset sends nothing and succeeds.
int TM4CommandSet::updateBinary(string buffer, int offset, int secMes) {
    const char* signature = "updateBinary(string buffer,int offset,int secMes)";
    buffer = removeBlanks(buffer);
    if (buffer.size() % 2 != 0) {
        setLastError(at(signature), 5,
                     "Param Error: buffer has unequal number of characters. Check if it is in hex.",
                     "buffer.size(): " + sizeText(buffer));
        return 0;
    }
    const int bytes = static_cast<int>(buffer.size() / 2);
    // The secured forms enlarge the data field, so their pieces have a separate size. It must not
    // exceed 243 bytes, the lower of the two limits kMaxSigData and kMaxEncData. A negative secMes
    // gets the plain size here, but sendM4Command refuses it before sending.
    const int piece = secMes < 1 ? plainWritePiece : securedWritePiece;
    const int pieces = bytes / piece;
    const int rest = bytes % piece;
    const long long lastStart = offset + 1LL * piece * (rest > 0 ? pieces : pieces - 1);
    if (offset < 0 || (bytes > 0 && lastStart > 65535)) {
        setLastError(at(signature), 7, "Param Error: offset must be in range 0-65535",
                     "offset:" + std::to_string(offset < 0 ? offset : lastStart));
        return 0;
    }
    for (int i = 0; i <= pieces; ++i) {
        const int length = i < pieces ? piece : rest;
        if (length == 0)
            continue;
        // Offsets count bytes and the buffer holds hex characters, hence the factor 2 in the
        // substring. The size_t cast keeps that product out of int arithmetic.
        const string command = "00D6" + intToHexPadded(offset + i * piece, 2) + byteHex(length) +
                               buffer.substr(2 * static_cast<std::size_t>(i) * piece, 2 * length);
        if (sendM4Command(command, secMes) != 1) {
            setLastError(at(signature), 10, "Call to method sendM4Command failed", "");
            return 0;
        }
    }
    return 1;
}

// Reads the public key from two records of the selected file: record 1 with the modulus, record 2
// with the exponent. An empty fid skips the selection and uses the file that is current on the
// card.
int TM4CommandSet::readGenKeyEF(string& modulus, string& exponent, string fid, int secMes) {
    const string where = at("");
    modulus.clear();
    exponent.clear();
    fid = removeBlanks(fid);
    if (!fid.empty()) {
        if (fid.size() != 4) {
            setLastError(where, 4, "Param Error: fid has wrong size. Accepted: 2 bytes.",
                         "fid: " + fid);
            return 0;
        }
        if (select(fid, 0, 0) != 1) {
            setLastError(where, 8, "Call to method select failed.", "fid: " + fid);
            return 0;
        }
    }
    string data;
    // The last byte is the expected length, 84 for 132 bytes: 4 leading bytes and 128 of modulus.
    // The exponent record below asks for 18, which is 24 bytes: 4 leading and 20 of exponent.
    if (sendM4Command(data, "00B2010484", secMes) != 1) {
        setLastError(where, 10, "Call to method sendM4Command failed", "");
        return 0;
    }
    if (data.size() < 2 * 132) {
        setLastError(where, 20,
                     "Data returned for modulus record is too short. Expected: 132 bytes, the last "
                     "128 representing the modulus.",
                     "data.size()/2:" + intToString(static_cast<int>(data.size() / 2)));
        return 0;
    }
    // Cut out before the next command reuses data, and kept in a local until the exponent is there
    // too. A failure in between thus leaves both outputs empty rather than half a key. The 4
    // leading bytes are 8 characters, and 128 bytes are 256.
    const string mod = data.substr(8, 256);
    if (sendM4Command(data, "00B2020418", secMes) != 1) {
        setLastError(where, 30, "Call to method sendM4Command failed", "");
        return 0;
    }
    if (data.size() < 2 * 24) {
        setLastError(where, 40,
                     "Data returned for exponent record is too short. Expected: 24 bytes, the last "
                     "20 representing the exponent.",
                     "data.size()/2:" + intToString(static_cast<int>(data.size() / 2)));
        return 0;
    }
    modulus = mod;
    exponent = data.substr(8, 40);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Signing

// The commands of the security environment and of signing, judged by the "9000" rule.
int TM4CommandSet::securityCommand(string& answer, const string& where, const string& command) {
    // Compares the full status word, so an answer such as 61xx is a failure here even when the
    // card announces more data. On failure the answer is cleared, so callers such as rsaSign hand
    // out no partial signature.
    string returnCode;
    if (sendAPDU(answer, returnCode, command) != 1) {
        setLastError(where, 30, "Call of method sendAPDU failed", "");
        answer.clear();
        return 0;
    }
    if (returnCode != "9000") {
        setLastError(where, 40, "Card returncode denotes failure.", "returnCode: " + returnCode);
        answer.clear();
        return 0;
    }
    return 1;
}

int TM4CommandSet::securityCommand(const string& where, const string& command) {
    string data;
    return securityCommand(data, where, command);
}

int TM4CommandSet::loadCSE(int seObjectID) {
    const string where = at("loadCSE(int seObjectID)");
    if (!isByte(seObjectID)) {
        setLastError(where, 5, "Param Error: seObjectID must be in range 0-255",
                     "seObjectID:" + intToString(seObjectID));
        return 0;
    }
    // The object number travels in P2 of a four-byte command without a data field.
    return securityCommand(where, "002203" + byteHex(seObjectID));
}

int TM4CommandSet::manageSecEnvSign(int psoObjectID) {
    const string where = at("manageSecEnvSign(int psoObjectID)");
    if (!isByte(psoObjectID)) {
        setLastError(where, 5, "Param Error: psoObjectID must be in range 0-255",
                     "psoObjectID:" + intToString(psoObjectID));
        return 0;
    }
    // The three data bytes are tag 83, length 01 and the object number. For psoObjectID 5 the
    // command is 002201B6 03 830105.
    return securityCommand(where, "002201B6038301" + byteHex(psoObjectID));
}

int TM4CommandSet::manageSecEnvSign(int psoObjectID, int seObjectID) {
    const string where = at("manageSecEnvSign(int psoObjectID, int seObjectID)");
    // The environment is loaded first and the signing object set in it afterwards. A failed load
    // stops here, so the object is not set in whatever environment was active before. Both
    // failures carry number 10 and differ in their text.
    if (loadCSE(seObjectID) != 1) {
        setLastError(where, 10, "Call of method loadCSE failed", "");
        return 0;
    }
    if (manageSecEnvSign(psoObjectID) != 1) {
        setLastError(where, 10, "Call of method manageSecEnvSign(psoObjectID) failed", "");
        return 0;
    }
    return 1;
}

// Signs a SHA-1 hash with the key that the security environment already refers to; one of the
// manageSecEnvSign forms has to run beforehand, as none is called from here.
int TM4CommandSet::rsaSign(string& signature, string data, int signatureLength) {
    const string where = at("");
    signature.clear();
    data = removeBlanks(data);
    if (data.size() != 40) {
        setLastError(where, 10,
                     "Param Error: data.  Accepted data hashed with algo sha1!. Len= 20 bytes!",
                     "data.length: " + sizeText(data));
        return 0;
    }
    if (!isByte(signatureLength)) {
        setLastError(where, 20, "Param Error: signatureLength must be in range 0-255",
                     "signatureLength: " + intToString(signatureLength));
        return 0;
    }
    // The Lc 14 is fixed because the check above admits exactly 20 bytes. A signatureLength of 128
    // gives Le 80.
    return securityCommand(signature, where, "002A9E9A14" + data + byteHex(signatureLength));
}

// ---------------------------------------------------------------------------------------------
// Codes

namespace {
const char kVerifySignature[] = "verifyCode(int &codeStateIsKnown,int &triesLeft,int codeID,"
                                "string oldCode,string newCode,int secMes)";
const char kChangeSignature[] = "changeCode(int &codeStateIsKnown,int &triesLeft,int codeID,"
                                "string oldCode,string newCode,int secMes)";
} // namespace

int TM4CommandSet::verifyCode(int& codeStateIsKnown, int& triesLeft, int codeID, string code,
                              int secMes) {
    // Covers the by-value copy on every return path. The same guard is used below for each string
    // that may hold a code or key; it must be declared after its string, since locals are
    // destroyed in reverse order.
    Wiped wiped(code);
    codeStateIsKnown = 0;
    triesLeft = 0;
    return codeCommand(kVerifySignature, codeStateIsKnown, triesLeft, codeID, "20",
                       removeBlanks(code), secMes);
}

int TM4CommandSet::verifyCode(int codeID, string code, int secMes) {
    Wiped wiped(code);
    int known = 0;
    int tries = 0;
    if (verifyCode(known, tries, codeID, code, secMes) != 1) {
        setLastError(at("verifyCode(int codeID,string oldCode,string newCode,int secMes)"), 10,
                     "Call to method verifyCode(codeStateIsKnown,triesLeft,codeID,code,secMes) "
                     "failed",
                     "");
        return 0;
    }
    return 1;
}

int TM4CommandSet::changeCode(int& codeStateIsKnown, int& triesLeft, int codeID, string oldCode,
                              string newCode, int secMes) {
    Wiped wipedOld(oldCode);
    Wiped wipedNew(newCode);
    // Both outputs tell the state of this change, never what a caller held before.
    codeStateIsKnown = 0;
    triesLeft = 0;
    oldCode = removeBlanks(oldCode);
    newCode = removeBlanks(newCode);
    // The command carries the two codes back to back with only their total length, so nothing in
    // it would mark where a shorter or longer old code ends.
    if (oldCode.size() != newCode.size()) {
        setLastError(at(kChangeSignature), 10,
                     "Param Error: oldCode and newCode must have the same length", "");
        return 0;
    }
    return codeCommand(kChangeSignature, codeStateIsKnown, triesLeft, codeID, "24",
                       oldCode + newCode, secMes);
}

// The common path of VERIFY (ins 20) and CHANGE (ins 24): check, build, secure if asked, send,
// judge. The callers have already reset both outputs and removed the blanks. Since
// judgeVerifyAnswer serves both instructions, a status word is read the same way for either.
int TM4CommandSet::codeCommand(const char* signature, int& codeStateIsKnown, int& triesLeft,
                               int codeID, const string& ins, string codeData, int secMes) {
    Wiped wipedData(codeData);
    const string where = at(signature);
    const string idText = intToString(codeID);
    if (codeID < 1 || codeID > 127) {
        setLastError(where, 20, "Param Error: codeID must be in range 1-127", "codeID: " + idText);
        return 0;
    }
    // Only the length: the codes themselves are secrets.
    if (codeData.size() % 2 != 0 || codeData.size() > 2 * 255) {
        setLastError(where, 15, "Param Error: code must be hex of at most 255 bytes",
                     "code.size(): " + sizeText(codeData));
        return 0;
    }
    // For codeID 1, ins 20 and code 31323334 this gives 00200081 04 31323334. The range check
    // above keeps P2 between 81 and FF.
    string command = "00" + ins + "00" + byteHex(codeID + 0x80) +
                     byteHex(static_cast<int>(codeData.size() / 2)) + codeData;
    Wiped wipedCommand(command);
    string secured;
    Wiped wipedSecured(secured);
    // Codes go out plain or enciphered. The MAC form, secMes 1, would leave the code readable in
    // the command and is refused here along with all other values.
    if (secMes == 2) {
        if (calculateCommandSMEncXC(secured, command, 0) != 1) {
            setLastError(where, 25, "Call to method calculateCommandSMEncXC failed",
                         "for codeID: " + idText);
            return 0;
        }
    } else if (secMes == 0) {
        secured = command;
    } else {
        setLastError(where, 27, "ParamError: value given for secMes not supported.",
                     "secMes:" + intToString(secMes));
        return 0;
    }
    string data, returnCode;
    if (sendAPDU(data, returnCode, secured) != 1) {
        setLastError(where, 30, "Call of method sendAPDU failed", "");
        return 0;
    }
    return judgeVerifyAnswer(*this, where, returnCode, idText, codeStateIsKnown, triesLeft);
}

// ---------------------------------------------------------------------------------------------
// Key stores

int TM4CommandSet::setSMSigKey(string key, string initialVector, int challengeLength) {
    // Lengths are measured on the text as given, blanks included, so key and vector must come
    // without them. An empty initialVector is stored as such and replaced by the zero vector when
    // a command is secured.
    Wiped wipedKey(key);
    const string where = at("setSMSigKey(string sigKey, string initialVector)");
    // A failed check only notes its number instead of returning, because the wipe of the old key
    // further down has to happen first.
    int errorNo = 0;
    if (key.size() != 48 && key.size() != 32) {
        errorNo = 10;
        setLastError(where, 10,
                     "Param Error: sigKey (hex)  must be 16 or 24 bytes long. Only iMAC3 supported "
                     "at this time",
                     "sigKey.size(): " + sizeText(key));
    } else if (initialVector.size() != 16 && !initialVector.empty()) {
        errorNo = 40;
        setLastError(where, 40, "Param Error: initialVector. Accepted: '' or 8 bytes long (hex).",
                     "initialVector.size(): " + sizeText(initialVector));
    } else if (challengeLength < 0 || challengeLength % 8 != 0) {
        errorNo = 50;
        setLastError(where, 50, "Param Error: challengeLen. Accepted: 0 or a multiple of 8.",
                     "challengeLen:" + intToString(challengeLength));
    }
    // The old key goes in either case: a failed store leaves none.
    wipe(sigKey);
    wipe(sigInitialVector);
    challengeLen = 0;
    if (errorNo != 0)
        return 0;
    sigKey = key;
    sigInitialVector = initialVector;
    challengeLen = challengeLength;
    return 1;
}

int TM4CommandSet::setSMEncKey(string key, string initialVector) {
    Wiped wipedKey(key);
    const string where = at("setSMEncKey(string encKey, int mode)");
    int errorNo = 0;
    if (key.size() != 48 && key.size() != 32) {
        errorNo = 10;
        setLastError(where, 10,
                     "Param Error: encKey (hex)  must be 16 or 24 bytes long. Only iMAC3 supported "
                     "at this time",
                     "encKey.size(): " + sizeText(key));
    } else if (initialVector.size() != 16 && !initialVector.empty()) {
        errorNo = 40;
        setLastError(where, 40, "Param Error: initialVector. Accepted: '' or 8 bytes long (hex).",
                     "initialVector.size(): " + sizeText(initialVector));
    }
    // As in setSMSigKey, the previous key is gone even when the new one is refused. Later
    // enciphered commands then fail for want of a key instead of running under an outdated one.
    wipe(encKey);
    wipe(encInitialVector);
    if (errorNo != 0)
        return 0;
    encKey = key;
    encInitialVector = initialVector;
    return 1;
}

int TM4CommandSet::getSMSigKey(string& key, string& initialVector, int& challengeLength) {
    // An empty string marks a key that is not set; setSMSigKey stores none but full-length keys,
    // so the two cannot be confused.
    if (sigKey.empty()) {
        setLastError(at("getSMSigKey(string sigKey, string &initialVector)"), 10,
                     "No key for SM_SIG set.", "");
        key.clear();
        initialVector.clear();
        challengeLength = 0;
        return 0;
    }
    // The caller receives a copy of the key and is responsible for wiping it.
    key = sigKey;
    initialVector = sigInitialVector;
    challengeLength = challengeLen;
    return 1;
}

int TM4CommandSet::getSMEncKey(string& key, string& initialVector) {
    if (encKey.empty()) {
        setLastError(at("getSMEncKey(string &encKey, string &initialVector)"), 10,
                     "No key for SM_Enc set.", "");
        key.clear();
        initialVector.clear();
        return 0;
    }
    key = encKey;
    initialVector = encInitialVector;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// GET CHALLENGE

int TM4CommandSet::getChallenge(string& challenge, int len) {
    const string where = at("getChallenge(string &challenge,int len)");
    challenge.clear();
    if (len >= 255 || len < 0) {
        setLastError(where, 10, "Param Error: len must be <255", "len: " + intToString(len));
        return 0;
    }
    // A len of 8 gives 0084000008.
    return sendChecked(*this, challenge, "00840000" + byteHex(len), where, 20, 30, kFailure);
}

// ---------------------------------------------------------------------------------------------
// The secured forms

int TM4CommandSet::calculateCommandSMSigXC(string& outCommand, string inCommand, string key,
                                           string initialVector, int challengeLength, int algo) {
    // Builds the MAC form. For 00D6000002AABB with algo 0 and no challenge, the MAC input is
    // 0CD6000080000000 followed by 8102AABB80000000. The new data field is 8102AABB 8E08 and the 8
    // MAC bytes, 14 bytes in all, so the result starts with 0CD600000E.
    Wiped wipedKey(key);
    const string where = at("");
    outCommand.clear();
    if (initialVector.empty())
        initialVector = kZeroVector;
    if (initialVector.size() != 16) {
        setLastError(where, 5,
                     "Param Error: initialVector has wrong length. Accepted: 8 bytes, hex, or ''",
                     "initialVector.size():" + sizeText(initialVector));
        return 0;
    }
    if (algo != 0 && algo != 1) {
        setLastError(where, 80,
                     "Param error: algo not supported /not implemented yet. Use 0 for iMac3 and 1 "
                     "for Mac3",
                     "algo: " + intToString(algo));
        return 0;
    }
    if (securingInputOk(*this, where, inCommand, key) != 1)
        return 0;
    const CommandParts parts(inCommand);
    if (parts.lc > kMaxSigData) {
        setLastError(where, 27,
                     "Param Error: command data too long for secure messaging. Accepted: at most "
                     "243 bytes",
                     "lc: " + intToString(parts.lc));
        return 0;
    }
    string challenge;
    // Comes after the checks of the command and key, so no challenge is drawn for input that would
    // be refused. With a length other than 0 this method itself exchanges a command with the card.
    // Since getChallenge accepts at most 254, the largest usable multiple of 8 is 248.
    if (challengeLength != 0) {
        if (challengeLength < 0 || challengeLength % 8 != 0) {
            setLastError(where, 30, "Param error: challengeLen must be a multiple of 8 bytes or 0",
                         "challengeLen: " + intToString(challengeLength));
            return 0;
        }
        if (getChallenge(challenge, challengeLength) != 1) {
            setLastError(where, 35, "Call to method getChallenge failed", "");
            return 0;
        }
        // A short or long answer would shift the MAC input: no command is secured with it.
        if (challenge.size() != 2 * static_cast<std::size_t>(challengeLength)) {
            setLastError(where, 36, "Card returned a challenge of wrong length",
                         "challengeLen: " + intToString(challengeLength) +
                             ", received: " + intToString(static_cast<int>(challenge.size() / 2)));
            return 0;
        }
    }
    // The choice of algo affects the padding alone; the MAC calculation below is the same for
    // both. The two padding functions need the same signature for this selection.
    auto pad = algo == 0 ? addISOPadding : addANSIPadding;
    string block1;
    // The header is padded separately from the data object, so each starts on a block boundary. A
    // challenge goes in front and, being a multiple of 8 bytes, does not move that boundary. The
    // MAC covers the class byte in its secured form, the one that is actually sent.
    if (pad(block1, challenge + parts.securedCla() + parts.insP1P2, 8) != 1) {
        setLastError(where, 40, "Call to padding method failed", "");
        return 0;
    }
    const string dataObject = "81" + inCommand.substr(8, 2) + parts.data;
    string block2;
    if (pad(block2, dataObject, 8) != 1) {
        setLastError(where, 50, "Call to padding method failed", "");
        return 0;
    }
    string errorMsg, mac;
    if (calculateMac3(errorMsg, mac, block1 + block2, key, initialVector) != 1) {
        setLastError(where, 60, "Call to method calculateMAC3 failed.", "Error:" + errorMsg);
        return 0;
    }
    const string newData = dataObject + "8E08" + mac;
    // The count comes out wrong when the command holds fewer data than its fifth byte says or when
    // the MAC is not 8 bytes. For 00B2010484, lc is 132 but no data follow: the field has 12 bytes
    // where 144 are expected, and the command is refused.
    if (newData.size() != 2 * static_cast<std::size_t>(parts.lc + 12)) {
        setLastError(
            where, 70, "SOmething wrong here. new dataField.size() should be the old lc +12 bytes!",
            "datafield.size: " + sizeText(newData) + ", lc+12:" + intToString(parts.lc + 12));
        return 0;
    }
    outCommand = parts.securedCla() + parts.insP1P2 + intToHexPadded(parts.lc + 12, 1) + newData;
    return 1;
}

int TM4CommandSet::calculateCommandSMSigXC(string& outCommand, string inCommand, int algo) {
    const string where =
        at("calculateCommandSMSigXC(string &outCommand,string inCommand,int algo)");
    outCommand.clear();
    string key, initialVector;
    Wiped wipedKey(key);
    int challengeLength = 0;
    // Takes key, vector and challenge length from the store, so a caller needs only the command
    // and algo.
    if (getSMSigKey(key, initialVector, challengeLength) != 1) {
        setLastError(where, 10, "Call to method getSMSigKey failed", "");
        return 0;
    }
    if (calculateCommandSMSigXC(outCommand, inCommand, key, initialVector, challengeLength, algo) !=
        1) {
        setLastError(where, 20,
                     "Call to method "
                     "calculateCommandSMSigXC(outCommand,inCommand,key,initialVector,algo) failed",
                     "");
        return 0;
    }
    return 1;
}

int TM4CommandSet::calculateCommandSMEncXC(string& outCommand, string inCommand, string key,
                                           string initialVector, int algo) {
    // Builds the enciphered form. For 002000810431323334 the padded data are 3132333480000000 and
    // the cryptogram has 8 bytes. The result is 0C200081 0B 86 09 01 followed by the cryptogram;
    // the header stays readable and no MAC is added.
    Wiped wipedCommand(inCommand);
    Wiped wipedKey(key);
    const string where =
        at("calculateCommandSMEncXC(string &outCommand,string inCommand,string key,int algo)");
    outCommand.clear();
    if (initialVector.empty())
        initialVector = kZeroVector;
    if (initialVector.size() != 16) {
        setLastError(where, 5,
                     "Param Error: initialVector has wrong length. Accepted: 8 bytes, hex",
                     "initialVector.size():" + sizeText(initialVector));
        return 0;
    }
    if (algo != 0) {
        setLastError(where, 500, "algo: not supported", "");
        return 0;
    }
    if (securingInputOk(*this, where, inCommand, key) != 1)
        return 0;
    const CommandParts parts(inCommand);
    // Without data there is nothing to encipher, and the fifth byte would be an Le read as Lc.
    if (parts.lc == 0 || parts.data.size() != 2 * static_cast<std::size_t>(parts.lc)) {
        setLastError(where, 26, "Param Error: inCommand carries no data or fewer than its Lc",
                     "inCommand.size():" + sizeText(inCommand) + ", lc:" + intToString(parts.lc));
        return 0;
    }
    if (parts.lc > kMaxEncData) {
        setLastError(where, 27,
                     "Param Error: command data too long for secure messaging. Accepted: at most "
                     "247 bytes",
                     "lc: " + intToString(parts.lc));
        return 0;
    }
    string padded;
    Wiped wipedPadded(padded);
    if (addISOPadding(padded, parts.data, 8) != 1) {
        setLastError(where, 30, "Call to method doISOPadding failed", "");
        return 0;
    }
    string errorMsg, cryptogram;
    if (encryptDesEde3CbcHex(errorMsg, cryptogram, padded, key, initialVector, 1) != 1) {
        setLastError(where, 40, "Call to method calculateDESEDE3CBCHex (mode= encrypt) failed",
                     "Error: " + errorMsg);
        return 0;
    }
    // The inner length counts the byte 01 and the cryptogram, n + 1; the outer Lc also counts the
    // tag 86 and the inner length byte, n + 3. With the largest data, 247 bytes, n is 248 and the
    // lengths are F9 and FB. An Le of the original command is carried over unchanged behind the
    // data field.
    const int n = static_cast<int>(cryptogram.size() / 2);
    outCommand = parts.securedCla() + parts.insP1P2 + intToHexPadded(n + 3, 1) + "86" +
                 intToHexPadded(n + 1, 1) + "01" + cryptogram + parts.le;
    return 1;
}

int TM4CommandSet::calculateCommandSMEncXC(string& outCommand, string inCommand, int algo) {
    Wiped wipedCommand(inCommand);
    const string where =
        at("calculateCommandSMEncXC(string &outCommand,string inCommand,int algo)");
    outCommand.clear();
    string key, initialVector;
    Wiped wipedKey(key);
    // A missing key ends here with an error; the command is not passed on in plain form.
    if (getSMEncKey(key, initialVector) != 1) {
        setLastError(where, 10, "Call to method getSMEncKey failed", "");
        return 0;
    }
    if (calculateCommandSMEncXC(outCommand, inCommand, key, initialVector, algo) != 1) {
        setLastError(where, 20,
                     "Call to method "
                     "calculateCommandSMEncXC(outCommand,inCommand,key,initialVector,algo) failed",
                     "");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Sending

int TM4CommandSet::sendM4Command(string& data, string command, int secMes) {
    // Brings the command into the form that secMes names and sends it. If securing fails, nothing
    // of the command is sent, so there is no fallback to the plain form. The answer is handed on
    // as sendChecked delivers it.
    Wiped wipedCommand(command);
    const string where = at("sendM4Command(string &data,string command, int secMes)");
    data.clear();
    string secured;
    // Registered while secured is still empty, so the early returns in the switch are covered.
    // With secMes 0 it becomes a full copy of the plain command and needs the wipe as much as the
    // original.
    Wiped wipedSecured(secured);
    switch (secMes) {
    case 0:
        secured = command;
        break;
    case 1:
        if (calculateCommandSMSigXC(secured, command, 0) != 1) {
            setLastError(where, 15, "Call to method calculateCommandSMSigXC failed", "");
            return 0;
        }
        break;
    case 2:
        if (calculateCommandSMEncXC(secured, command, 0) != 1) {
            setLastError(where, 20, "Call to method calculateCommandSMEnc failed", "");
            return 0;
        }
        break;
    case 3:
        setLastError(where, 30, "secMes=3 (=SIG+Enc) not implemented yet", "");
        return 0;
    default:
        setLastError(where, 40, "Param Error: secMes. Accepted: 0-3",
                     "secMes:" + intToString(secMes));
        return 0;
    }
    return sendChecked(*this, data, secured, where, 50, 60, kFileFailure);
}

int TM4CommandSet::sendM4Command(string command, int secMes) {
    Wiped wipedCommand(command);
    // For commands whose answer is of interest only as success or failure; the returned data are
    // dropped.
    string data;
    if (sendM4Command(data, command, secMes) != 1) {
        setLastError(at("sendM4Command(string command, int secMes)"), 20,
                     "Call to method sendM4Command(data,command,secMes) failed", "");
        return 0;
    }
    return 1;
}
