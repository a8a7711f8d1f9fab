/*
 * Builds interindustry card commands as hex strings, sends them and turns the status word into 1
 * for success or 0 for failure. Parameters are checked first, and a failure goes to setLastError
 * with a number that tells which step refused. The read methods clear their output at the start
 * and leave it empty on failure. Long reads are split into several commands, while writes that do
 * not fit into one command are refused; both write methods share writeData.
 */
#include "tiso7816card.h"

#include "cardcommandtext.h"
#include "pxtoolbox.h"

#include <algorithm>

namespace {
const string kLocation = ".\\src\\tiso7816card.cpp:";

using cardcommand::byteHex;
using cardcommand::isByte;
using cardcommand::isHex;
using cardcommand::sendChecked;
using cardcommand::Wiped;

const cardcommand::FailureTexts kFailure{"Call of method sendAPDU failed",
                                         "Card returncode denotes failure", "Returncode:"};
} // namespace

TISO7816Card::TISO7816Card(ADevice* device, int keepOpen) : TSmartCard(device, keepOpen) {}

int TISO7816Card::select(string file, int type, int response) {
    const string location = kLocation + "select(string file,int type, int response)";
    file = removeBlanks(file);
    if (file.size() != 4 || !isHex(file)) {
        setLastError(location, 0, "Param file is not 2 bytes long or not in hex!",
                     "Param file: " + file);
        return 0;
    }
    if (type < 0 || type > 2) {
        setLastError(location, 1, "Param type must be 0(MF),1(DF) or 2(EF)!",
                     "Param type: " + intToString(type));
        return 0;
    }
    if (!isByte(response)) {
        setLastError(location, 4, "Param response must be in range 0-255!",
                     "Param response: " + intToString(response));
        return 0;
    }
    string data;
    // P1 is the type and P2 the response option: selecting 3F00 with type 0 and response 0 sends
    // 00A40000023F00.
    return sendChecked(
        *this, data, "00A4" + byteHex(type) + byteHex(response) + "02" + file, location, 2, 3,
        {"Call of method sendAPDU() failed", "Card returncode denotes failure", "returnCode:"});
}

int TISO7816Card::getResponse(string& response, int length) {
    const string location = kLocation + "getResponse(string &response,int length)";
    response.clear();
    // Zero passes the check: as the Le of a short command, 00 asks for up to 256 bytes.
    if (!isByte(length)) {
        setLastError(location, 0, "Param Error: length must be in range 0-255",
                     "length:" + intToString(length));
        return 0;
    }
    string returnCode;
    // Uses sendAPDU directly because the status word itself is needed below: 61xx is no failure
    // here but says how many bytes are still waiting.
    if (sendAPDU(response, returnCode, "00C00000" + byteHex(length)) != 1) {
        setLastError(location, 1, "Call of method sendAPDU() failed", "");
        response.clear();
        return 0;
    }
    if (returnCode == "9000")
        return 1;
    if (returnCode.substr(0, 2) == "61") {
        // The card announces the bytes that follow the ones it has just sent: keep both parts.
        string more;
        // After 610A the follow-up is 00C000000A. The command string is complete before the call
        // overwrites returnCode with the new status. There is one follow-up only: a second 61xx
        // fails the check below.
        if (sendAPDU(more, returnCode, "00C00000" + returnCode.substr(2, 2)) != 1) {
            setLastError(location, 2, "Call of method sendAPDU() failed", "");
            response.clear();
            return 0;
        }
        response += more;
    }
    // Judges the status of the last command sent. Bytes already received are dropped on failure,
    // so the caller never gets half an answer.
    if (returnCode != "9000") {
        setLastError(location, 3, "Card returncode denotes failure", "Returncode:" + returnCode);
        response.clear();
        return 0;
    }
    return 1;
}

int TISO7816Card::readBinary(string& readResult, int size, int offset, int secMes) {
    (void)secMes;
    const string location =
        kLocation + "readBinary(string &readResult,int size,int offset,int secMes)";
    readResult.clear();
    if (offset > 65535) {
        setLastError(location, 0, "Param Error: offset must be <65536",
                     "offset:" + intToString(offset));
        return 0;
    }
    if (size < 0 || offset < 0) {
        setLastError(location, 3, "Param Error: size and offset must not be negative",
                     "size:" + intToString(size) + ", offset:" + intToString(offset));
        return 0;
    }
    // One command asks for at most 255 bytes: a size of 600 gives two full pieces and a rest of
    // 90.
    const int pieces = size / 255;
    const int rest = size % 255;
    // A piece must start at an offset that P1 P2 can carry; refuse before anything is sent.
    const long long lastStart = offset + 255LL * (rest > 0 ? pieces : pieces - 1);
    // With offset 65300, a size of 255 needs one piece and passes, but 300 needs a second one
    // starting at 65555 and is refused. The sum is formed in long long because a large size could
    // overflow an int.
    if (size > 0 && lastStart > 65535) {
        setLastError(location, 0, "Param Error: offset must be <65536",
                     "offset:" + std::to_string(lastStart));
        return 0;
    }
    for (int i = 0; i <= pieces; ++i) {
        const int length = i < pieces ? 255 : rest;
        // Happens when size is a multiple of 255, or zero. Sending the command anyway would be
        // wrong, since Le 00 asks for up to 256 bytes. A size of 0 thus sends nothing and succeeds
        // with an empty result.
        if (length == 0)
            continue;
        string data;
        const string command = "00B0" + intToHexPadded(offset + i * 255, 2) + byteHex(length);
        if (sendChecked(*this, data, command, location, 1, 2, kFailure) != 1) {
            readResult.clear();
            return 0;
        }
        readResult += data;
    }
    return 1;
}

int TISO7816Card::readRecord(string& readResult, int recNo, int size) {
    const string location = kLocation + "readRecord(string &readResult,int recNo,int size)";
    readResult.clear();
    if (!isByte(recNo) || !isByte(size)) {
        setLastError(location, 0, "Param Error: recNo and size must be in range 0-255",
                     "recNo:" + intToString(recNo) + ", size:" + intToString(size));
        return 0;
    }
    string data;
    // P2 04 says that P1 is a record number in the current file: record 3 with 16 bytes is
    // 00B2030410.
    if (sendChecked(*this, data, "00B2" + byteHex(recNo) + "04" + byteHex(size), location, 1, 2,
                    kFailure) != 1)
        return 0;
    readResult = data;
    return 1;
}

int TISO7816Card::updateBinary(string buffer, int offset) {
    // The signature and the odd-length text are passed along so that the error list names the
    // method the caller used, not writeData.
    return writeData("D6", "updateBinary(string buffer,int offset)",
                     "Param Error: buffer has unequal number of characters. Check if it is in hex.",
                     std::move(buffer), offset);
}

int TISO7816Card::writeBinary(string buffer, int offset) {
    return writeData("D0", "writeBinary(string buffer,int offset)",
                     "Param Error: buffer has no even number of characters. Check if it is in hex.",
                     std::move(buffer), offset);
}

int TISO7816Card::writeData(const string& ins, const string& signature, const string& oddMessage,
                            string buffer, int offset) {
    const string location = kLocation + signature;
    buffer = removeBlanks(buffer);
    if (buffer.size() % 2 != 0) {
        setLastError(location, 0, oddMessage, "buffer: " + buffer);
        return 0;
    }
    // Lc is one byte and the whole command at most 255 bytes: a longer buffer is never cut.
    const int bytes = static_cast<int>(buffer.size() / 2);
    // The five bytes of CLA, INS, P1, P2 and Lc plus 250 data bytes make up the 255.
    if (bytes > maxWriteBytes) {
        setLastError(location, 3, "Param Error: buffer must not exceed 250 bytes",
                     "buffer bytes: " + intToString(bytes));
        return 0;
    }
    if (offset < 0 || offset > 65535) {
        setLastError(location, 4, "Param Error: offset must be in range 0-65535",
                     "offset:" + intToString(offset));
        return 0;
    }
    string data;
    // For an update, offset 256 and buffer AABB give 00D6010002AABB.
    return sendChecked(*this, data,
                       "00" + ins + intToHexPadded(offset, 2) + byteHex(bytes) + buffer, location,
                       1, 2, kFailure);
}

int TISO7816Card::verifyCode(int codeNr, string code) {
    const string location = kLocation + "verifyCode(int codeNr,string code)";
    Wiped wipeCode(code);
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
    if (code.size() != 16) {
        // Only the length: the code itself is a secret.
        setLastError(location, 0, "Param code must be 8 bytes long",
                     "code-length: " + intToString(static_cast<int>(code.size())));
        return 0;
    }
    if (!isByte(codeNr)) {
        setLastError(location, 3, "Param Error: codeNr must be in range 0-255",
                     "codeNr:" + intToString(codeNr));
        return 0;
    }
    string command = "002000" + byteHex(codeNr) + "08";
    // The command will carry the code as well, so it is guarded before the code is appended; until
    // then it holds only the header, such as 0020000108 for code 1.
    Wiped wipeCommand(command);
    command += code;
    string data;
    return sendChecked(*this, data, command, location, 1, 2, kFailure);
}
