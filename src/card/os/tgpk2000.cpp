/*
 * Builds card commands as hex text, sends them through the inherited sendAPDU and judges the
 * status word. Parameters are checked before anything is sent, because header bytes and lengths
 * are computed from them. Enciphered code commands need SessionKey to be in place beforehand. File
 * reads and writes are checked by offsetsFit and then cut up by inPieces, one command for each
 * piece. Methods return 1 or 0, and a failure is recorded with setLastError.
 */
#include "tgpk2000.h"

#include "gpkcommon.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"

#include <algorithm>

using gpk::byteHex;
using gpk::isByte;
using gpk::sw1Ok;

namespace {
const string kLocation = ".\\src\\tgpk2000.cpp:";

// Pieces of the file commands: a secure read carries 3 checksum bytes beside its data, and the
// plain pieces stay well inside one command.
constexpr int kReadPiece = 252;
// Each piece size is a multiple of 4, the larger data unit, so that start / dataUnit divides
// evenly: 252 / 4 = 63, 64 / 4 = 16, 200 / 4 = 50, 60 / 4 = 15. A size such as 250 would put later
// pieces at the wrong offset.
constexpr int kSecureReadPiece = 64;
constexpr int kWritePiece = 200;
constexpr int kSecureWritePiece = 60;

// The fourth digit of a 63Cx status word: the tries left, read as a decimal digit.
int triesFrom(const string& returnCode) {
    // 63C3 gives 3. A letter in that place, as in 63CA, gives 0, and so does a text too short to
    // have a fourth digit.
    const char c = returnCode.size() > 3 ? returnCode[3] : '0';
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// A file command of `bytes` bytes goes out in passes of `piece` bytes, the first at `offset`
// units. Every pass that sends anything has to start at an offset that fits in P1 P2;
// lastOffset is where the last one starts.
bool offsetsFit(int offset, int bytes, int piece, int dataUnit, long long& lastOffset) {
    const int pieces = bytes / piece;
    const int rest = bytes % piece;
    // With no rest the last full piece is the last pass, hence pieces - 1. For offset 10, 504
    // bytes, piece 252 and unit 4 that is byte 252, so lastOffset is 10 + 63 = 73. Zero bytes give
    // a start of 0, which still checks offset itself. The sum is taken in long long, so a large
    // offset cannot overflow it.
    const long long lastStart = 1LL * piece * (rest > 0 ? pieces : std::max(pieces - 1, 0));
    lastOffset = offset + lastStart / dataUnit;
    return lastOffset <= 0xFFFF;
}

// Calls pass(start, length) for each piece in turn, start counted in bytes from the first;
// stops at the first pass that fails.
template <class Pass> int inPieces(int bytes, int piece, Pass pass) {
    // 500 bytes in pieces of 200 give the passes (0, 200), (200, 200) and (400, 100). Zero bytes
    // give no pass and count as success.
    for (int start = 0; start < bytes; start += piece)
        if (pass(start, std::min(piece, bytes - start)) != 1)
            return 0;
    return 1;
}
} // namespace

TGPK2000::TGPK2000(ADevice* device, int keepOpen) : TISO7816Card(device, keepOpen) {
    initReturnCodeTexts();
}

TGPK2000::~TGPK2000() {
    // The key lives as long as the object, so it is wiped here rather than by a scope guard.
    gpk::wipe(SessionKey);
}

void TGPK2000::initReturnCodeTexts() {
    returnCodeTexts["6982"] =
        "Access Conditions not fullfilled:  Secure Messaging required and no key specified in "
        "Access Conditions  or  Secure Messaging required and no temporary administartion key "
        "established";
    returnCodeTexts["6A82"] = "File not found";
    returnCodeTexts["6A83"] = "Record not found";
}

int TGPK2000::verifyCode(int& codeStateIsKnown, int& triesLeft, int codeNr, string code,
                         int enciphered) {
    const string location = kLocation + "verifyCode(int &codeStateIsKnown,int &triesLeft,int "
                                        "codeNr,string code,int enciphered)";
    // triesLeft means something only when codeStateIsKnown is 1: the 0 set here says unknown, the
    // 0 set for 6983 says blocked.
    codeStateIsKnown = 0;
    triesLeft = 0;
    gpk::Wiped wipeCode(code);
    std::erase(code, ' ');
    // A code of any other form would make a command whose Lc does not match its data.
    if (!gpk::isHexOf(code, 16)) {
        setLastError(location, 1, "Param code must be 8 bytes in hex",
                     "code-length: " + gpk::digitCount(code));
        return 0;
    }
    if (!isByte(codeNr)) {
        setLastError(location, 2, "Param Error: codeNr must be in range 0-255",
                     "codeNr:" + intToString(codeNr));
        return 0;
    }
    string block;
    gpk::Wiped wipeBlock(block);
    string cla = "00";
    if (enciphered == 1) {
        if (SessionKey.size() != 32) {
            setLastError(location, 5,
                         "sessionKey has wrong length.Make sure secMes has been activated.", "");
            return 0;
        }
        // Eight bytes are exactly one 3DES block, so a good result has 16 digits again; any other
        // length is treated as a failed cipher call.
        block = decrypt3DESECBHex(code, SessionKey);
        if (block.size() != 16) {
            setLastError(location, 10, "encrypt3DEShex failed", "");
            return 0;
        }
        cla = "04";
    } else {
        block = code;
    }
    string data, returnCode;
    // For code number 5 the header is 00 20 00 05 08, the 08 counting the eight bytes of block;
    // the class byte is 04 when the block is enciphered.
    string command = cla + "2000" + byteHex(codeNr) + byteHex(static_cast<int>(block.size() / 2));
    command += block;
    gpk::Wiped wipeCommand(command);
    if (sendAPDU(data, returnCode, command) != 1) {
        setLastError(location, 15, "Call of method sendAPDU failed", "");
        return 0;
    }
    // Looked at before the general check, because 63Cx carries the remaining tries: 63C2 sets
    // triesLeft to 2.
    if (returnCode.rfind("63C", 0) == 0) {
        codeStateIsKnown = 1;
        triesLeft = triesFrom(returnCode);
        setLastError(location, 20, "Verification of secretcode failed",
                     "codeNr:" + intToString(codeNr));
        return 0;
    }
    if (returnCode == "6983") {
        codeStateIsKnown = 1;
        triesLeft = 0;
        setLastError(location, 24, "Secretcode blocked", "codeNr:" + intToString(codeNr));
        return 0;
    }
    if (!sw1Ok(returnCode)) {
        setLastError(location, 30, "Card returncode denotes failure", "Returncode:" + returnCode);
        return 0;
    }
    return 1;
}

int TGPK2000::verifyCode(int codeNr, string code, int enciphered) {
    int codeStateIsKnown = 0;
    int triesLeft = 0;
    const int result = verifyCode(codeStateIsKnown, triesLeft, codeNr, std::move(code), enciphered);
    if (result != 1) {
        setLastError(kLocation + "verifyCode(int codeNr,string code,int enciphered)", 10,
                     "Call to method verifyCode(codeStateIsKnown,triesLeft,codeNr,code,enciphered) "
                     "failed",
                     "");
    }
    return result;
}

int TGPK2000::setSecretCode(int& codeStateIsKnown, int& triesLeft, int mode, int codeNr,
                            string secretCode1, string secretCode2, int enciphered) {
    const string location = kLocation + "setSecretCode(int &codeStateIsKnown,int &triesLeft, int "
                                        "mode, int codeNr,string secretCode1, string "
                                        "secretCode2,int enciphered)";
    codeStateIsKnown = 0;
    triesLeft = 0;
    gpk::Wiped wipe1(secretCode1);
    gpk::Wiped wipe2(secretCode2);
    std::erase(secretCode1, ' ');
    std::erase(secretCode2, ' ');
    if (!gpk::isHexOf(secretCode1, 16)) {
        setLastError(location, 1, "Param secretCode1 has wrong length: must be 8 bytes in hex", "");
        return 0;
    }
    if (!gpk::isHexOf(secretCode2, 16)) {
        setLastError(location, 2, "Param secretCode2 has wrong length: must be 8 bytes in hex", "");
        return 0;
    }
    // In mode 0 secretCode1 is the old code and secretCode2 the new one, which is how changeCode
    // passes them.
    if (mode != 0 && mode != 1) {
        setLastError(location, 8, "Param Error: mode must be 0 or 1", "mode:" + intToString(mode));
        return 0;
    }
    if (!isByte(codeNr)) {
        setLastError(location, 9, "Param Error: codeNr must be in range 0-255",
                     "codeNr:" + intToString(codeNr));
        return 0;
    }
    // The card takes each code as eight digits, two to a byte: the low digit of every byte.
    string block;
    gpk::Wiped wipeBlock(block);
    // Index 1, 3, 5 and so on pick the low digits. 0102030405060708 and 3132333435363738 both give
    // 12345678; with the second code's eight digits the block has 16 digits, one 3DES block. The
    // high digits are not sent.
    for (const string* code : {&secretCode1, &secretCode2})
        for (std::size_t i = 1; i < code->size(); i += 2)
            block.push_back((*code)[i]);
    string cla = "80";
    if (enciphered == 1) {
        if (SessionKey.size() != 32) {
            setLastError(location, 3,
                         "sessionKey has wrong length.Make sure secMes has been activated.", "");
            return 0;
        }
        // block is both input and result, so the plain digits are copied to a string with a guard
        // of its own before block is overwritten.
        string plain = block;
        gpk::Wiped wipePlain(plain);
        block = decrypt3DESECBHex(plain, SessionKey);
        if (block.size() != 16) {
            setLastError(location, 4, "encrypt3DEShex failed", "");
            return 0;
        }
        cla = "84";
    }
    string command = cla + "24" + (mode == 0 ? "00" : "01") + byteHex(codeNr) +
                     byteHex(static_cast<int>(block.size() / 2));
    command += block;
    gpk::Wiped wipeCommand(command);
    string data, returnCode;
    if (sendAPDU(data, returnCode, command) != 1) {
        setLastError(location, 3, "sendAPDU failed", "");
        return 0;
    }
    if (returnCode == "6983") {
        codeStateIsKnown = 1;
        triesLeft = 0;
        if (mode == 0)
            setLastError(location, 4, "Secretcode  blocked", "Returncode:" + returnCode);
        else
            setLastError(location, 5, "Unblockcode  blocked", "Returncode:" + returnCode);
        return 0;
    }
    if (returnCode.rfind("63C", 0) == 0) {
        codeStateIsKnown = 1;
        triesLeft = triesFrom(returnCode);
        setLastError(location, 6, "Verification failed", "Returncode:" + returnCode);
        return 0;
    }
    if (!sw1Ok(returnCode)) {
        setLastError(location, 7, "Card returncode denotes failure", "Returncode:" + returnCode);
        return 0;
    }
    return 1;
}

int TGPK2000::changeCode(int& codeStateIsKnown, int& triesLeft, int codeNr, string oldCode,
                         string newCode, int secure) {
    // The state and tries come straight from setSecretCode, so they are filled in even when the
    // change fails.
    const int result = setSecretCode(codeStateIsKnown, triesLeft, 0, codeNr, std::move(oldCode),
                                     std::move(newCode), secure);
    if (result != 1) {
        setLastError(kLocation + "changeCode(int &codeStateIsKnown,int &triesLeft, int "
                                 "codeNr,string oldCode,string newCode,int secure)",
                     0, "Call of method setSecretCode failed", "");
        return 0;
    }
    return 1;
}

int TGPK2000::calculateSFID(string& sfid, string fid) {
    const string location = kLocation + "calculateSFID(string &sfid, string fid)";
    fid = removeBlanks(fid);
    if (fid.size() != 4) {
        setLastError(location, 0, "Param fid has wrong length: must be 2 bytes in hex",
                     "fid: " + fid);
        sfid.clear();
        return 0;
    }
    // A digit that is not hex would silently name another file.
    if (!gpk::isHex(fid)) {
        setLastError(location, 5, "Param fid is no valid hexstring.",
                     "Conversion to integer caused an exception. fid: " + fid);
        sfid.clear();
        return 0;
    }
    // The short identifier is the low five bits of the file identifier: 0101 gives 01 and 3F25
    // gives 05. Identifiers that differ only above those bits share one, as 0101 and 0121 do.
    sfid = byteHex(hexToInt(fid) & 0x1F);
    return 1;
}

int TGPK2000::selectCryptoContext(string sFID, int opMode) {
    const string location = kLocation + "selectCryptoContext(string sFID,int opMode)";
    sFID = removeBlanks(sFID);
    if (!gpk::isHexOf(sFID, 2) || !isByte(opMode)) {
        setLastError(location, 2,
                     "Param Error: sFID must be 1 byte in hex and opMode in range 0-255",
                     "sFID:" + sFID + ", opMode:" + intToString(opMode));
        return 0;
    }
    string data;
    // sFID goes into P1 and opMode into P2; the command has no data field, and data in the answer
    // is dropped.
    return gpk::sendChecked(*this, data, "80A6" + sFID + byteHex(opMode), location, 0, 1,
                            gpk::plainFailure);
}

int TGPK2000::putCryptoData(string data) {
    const string location = kLocation + "putCryptoData(string data)";
    data = removeBlanks(data);
    if (data.size() % 2 != 0 || !gpk::isHex(data)) {
        setLastError(location, 2, "Param data has uneven nr. of characters. It must be hex",
                     "data: " + data);
        return 0;
    }
    const int n = static_cast<int>(data.size() / 2);
    // Lc counts the two TLV header bytes as well and has one byte.
    if (n > 253) {
        setLastError(location, 3, "Param Error: data must not exceed 253 bytes",
                     "data bytes: " + intToString(n));
        return 0;
    }
    string answer;
    // For data A1B2C3 n is 3 and the command reads 80 DA 11 03 05 55 03 A1 B2 C3: P2 and the inner
    // length are 3, Lc is 5.
    const string command = "80DA11" + byteHex(n) + byteHex(n + 2) + "55" + byteHex(n) + data;
    return gpk::sendChecked(*this, answer, command, location, 0, 1, gpk::plainFailure);
}

int TGPK2000::pkSign(string& signature, int length, int paddingMode) {
    const string location = kLocation + "pkSign(string &signature,int length,int paddingMode)";
    signature.clear();
    if (!isByte(length) || !isByte(paddingMode)) {
        setLastError(location, 2, "Param Error: length and paddingMode must be in range 0-255",
                     "length:" + intToString(length) + ", paddingMode:" + intToString(paddingMode));
        return 0;
    }
    // length is the number of bytes asked of the card as Le: 128 with padding mode 1 gives 80 86
    // 00 01 80.
    if (gpk::sendChecked(*this, signature, "808600" + byteHex(paddingMode) + byteHex(length),
                         location, 0, 1, gpk::plainFailure) != 1)
        return 0;
    // Reached only with an accepted status word; on failure sendChecked has already emptied
    // signature.
    signature = swapByteOrder(signature);
    return 1;
}

int TGPK2000::readBinary(string& readResult, int size, int offset, int secMes, int dataUnit) {
    const string location =
        kLocation + "readBinary(string &readResult,int size,int offset,int secMes, int dataUnit)";
    readResult.clear();
    if (dataUnit != 1 && dataUnit != 4) {
        setLastError(location, 0, "Param data unit is wrong. Accepted values are 1 or 4 ",
                     "dataUnit:" + intToString(dataUnit));
        return 0;
    }
    if (size < 0 || offset < 0) {
        setLastError(location, 1, "Param Error: size and offset must not be negative",
                     "size:" + intToString(size) + ", offset:" + intToString(offset));
        return 0;
    }
    const int piece = secMes == 1 ? kSecureReadPiece : kReadPiece;
    long long lastOffset = 0;
    // size counts bytes but offset counts data units, so with unit 4 the offsets up to 65535 reach
    // four times as far. The check runs before the first command, so a read whose last piece has
    // no valid offset is not begun.
    if (!offsetsFit(offset, size, piece, dataUnit, lastOffset)) {
        setLastError(location, 2, "Param Error: offset must be <65536",
                     "offset:" + std::to_string(lastOffset));
        return 0;
    }
    // 300 bytes from offset 0 with unit 4 take two plain commands: 252 bytes at position 0000 and
    // 48 bytes at 003F, since 252 / 4 = 63.
    const int read = inPieces(size, piece, [&](int start, int length) {
        const string position = intToHexPadded(offset + start / dataUnit, 2);
        string data;
        if (secMes == 1) {
            // The length asked for includes the checksum: 64 data bytes make 67, or 43 in hex.
            if (executeRetrieveCommandSecure(data, "04B0" + position + byteHex(length + 3)) != 1) {
                setLastError(location, 10, "Call to method executeRetrieveCommandSecure failed",
                             "");
                return 0;
            }
        } else if (gpk::sendChecked(*this, data, "00B0" + position + byteHex(length), location, 13,
                                    15, gpk::fileFailure) != 1) {
            return 0;
        }
        readResult += data;
        return 1;
    });
    // The caller gets the whole range or nothing; pieces read before a failure are discarded.
    if (read != 1)
        readResult.clear();
    return read;
}

int TGPK2000::readRecord(string& readResult, int recNo, int size, bool secure) {
    const string location =
        kLocation + "readRecord(string &readResult,int recNo,int size,bool secure)";
    if (!secure) {
        if (TISO7816Card::readRecord(readResult, recNo, size) != 1) {
            setLastError(location, 0, "Call of methodTISO7816Card::readRecord failed", "");
            readResult.clear();
            return 0;
        }
        return 1;
    }
    readResult.clear();
    if (!isByte(recNo) || !isByte(size)) {
        setLastError(location, 2, "Param Error: recNo and size must be in range 0-255",
                     "recNo:" + intToString(recNo) + ", size:" + intToString(size));
        return 0;
    }
    string returnCode;
    // Class byte 04 marks the secure form, with the record number in P1 and the size as Le: record
    // 2 with size 16 gives 04 B2 02 00 10.
    if (sendAPDU(readResult, returnCode, "04B2" + byteHex(recNo) + "00" + byteHex(size)) != 1) {
        setLastError(location, 1, "Call of sendAPDU failed", "");
        readResult.clear();
        return 0;
    }
    // A refused read is no record, whichever form asked for it.
    if (!sw1Ok(returnCode)) {
        setLastError(location, 2, "Card returncode denotes failure", "Returncode:" + returnCode);
        readResult.clear();
        return 0;
    }
    return 1;
}

int TGPK2000::updateBinary(string buffer, int offset, int secure, int dataUnit) {
    const string location =
        kLocation + "updateBinary(string buffer,int offset,int secure, int dataUnit)";
    buffer = removeBlanks(buffer);
    if (dataUnit != 1 && dataUnit != 4) {
        setLastError(location, 0, "Param data unit is wrong. Accepted values are 1 or 4 ",
                     "dataUnit:" + intToString(dataUnit));
        return 0;
    }
    if (offset < 0) {
        setLastError(location, 1, "Param Error: offset must not be negative",
                     "offset:" + intToString(offset));
        return 0;
    }
    // Half a byte would shift every later digit into the wrong place.
    if (buffer.size() % 2 != 0) {
        setLastError(location, 3,
                     "Param Error: buffer has unequal number of characters. Check if it is in hex.",
                     "buffer: " + buffer);
        return 0;
    }
    const int n = static_cast<int>(buffer.size() / 2);
    const int piece = secure == 1 ? kSecureWritePiece : kWritePiece;
    long long lastOffset = 0;
    if (!offsetsFit(offset, n, piece, dataUnit, lastOffset)) {
        setLastError(location, 2, "Param Error: offset must be <65536",
                     "offset:" + std::to_string(lastOffset));
        return 0;
    }
    // Offsets advance in data units while digits advance two for each byte: 500 plain bytes at
    // offset 8 with unit 4 go out as 200 at 0008, 200 at 003A and 100 at 006C. Pieces already
    // written stay on the card when a later one fails.
    return inPieces(n, piece, [&](int start, int length) {
        const string position = intToHexPadded(offset + start / dataUnit, 2);
        const string chunk = buffer.substr(static_cast<std::size_t>(start) * 2,
                                           static_cast<std::size_t>(length) * 2);
        if (secure == 1) {
            // Lc is 3 more than the chunk, for the checksum that is not part of the text built
            // here: 60 bytes give 63, or 3F.
            if (executeSendCommandSecure("04D6" + position + byteHex(length + 3) + chunk) != 1) {
                setLastError(location, 10, "Call of method executeSendCommandSecure failed", "");
                return 0;
            }
            return 1;
        }
        string data;
        return gpk::sendChecked(*this, data, "00D6" + position + byteHex(length) + chunk, location,
                                13, 15, gpk::fileFailure);
    });
}

int TGPK2000::readCardSN(string& cardSN) {
    const string location = kLocation + "readCardSN(string &cardSN)";
    // The three selects walk down from the master file to the file with the number, so their order
    // matters. The card is left with that file selected, and a caller working in another one has
    // to select it again.
    if (select("3F00", 0, 0) != 1) {
        setLastError(location, 0, "Could not select MF", "");
        return 0;
    }
    if (select("0100", 1, 0) != 1) {
        setLastError(location, 1, "Could not select DF0100", "");
        return 0;
    }
    if (select("0101", 2, 0) != 1) {
        setLastError(location, 2, "Could not select EF0101", "");
        return 0;
    }
    // Eight bytes from offset 0. cardSN is first touched here; a failed select above leaves the
    // caller's text as it was.
    return readBinary(cardSN, 8, 0, 0, 4);
}
