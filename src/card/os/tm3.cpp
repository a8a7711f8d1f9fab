/*
 * Builds hex commands for codes, challenges, authentication and RSA signing and sends them through
 * the inherited card session. Parameters are checked before the command they belong to is built,
 * so a refused value is not sent. The result is 1 for success and 0 for failure, with the reason
 * left through setLastError. The two signing steps share their state on the card alone:
 * manageSecEnvSign has to precede performRSASign, and rsaSign runs both in that order. Codes are
 * wiped from the local strings as soon as the next string holds them.
 */
#include "tm3.h"

#include "cardcommandtext.h"
#include "pxtoolbox.h"

using namespace cardcommand;

namespace {

const string kLocation = ".\\src\\tm3.cpp:";

const FailureTexts kFailure{"Call of method sendAPDU failed", "Card returncode denotes failure.",
                            "Returncode:"};

// Hex text that fits the data field of one command.
bool fitsDataField(const string& hex) {
    // Two hex characters make one byte and Lc is a single byte, so 510 characters is the limit. An
    // empty string passes and gives Lc 00.
    return hex.size() % 2 == 0 && hex.size() <= 2 * 255;
}

} // namespace

TM3::TM3(ADevice* device, int keepOpen) : TISO7816Card(device, keepOpen) {}

// The code number goes into the low seven bits of P2 with the top bit set. With codeID 1 and code
// 31323334 the command is 00200081 04 31323334. Both outputs are reset first, so after a refused
// parameter or a failed sending they read as unknown and 0; otherwise judgeVerifyAnswer sets them
// from the status word.
int TM3::verifyCode(int& codeStateIsKnown, int& triesLeft, int codeID, string code) {
    const string where = kLocation + "verifyCode(int &codeStateIsKnown,int &triesLeft,int "
                                     "codeID,string oldCode,string newCode)";
    codeStateIsKnown = 0;
    triesLeft = 0;
    code = removeBlanks(code);
    const string idText = intToString(codeID);
    if (codeID < 1 || codeID > 127) {
        setLastError(where, 20, "Param Error: codeID must be in range 1-127", "codeID: " + idText);
        wipe(code);
        return 0;
    }
    // Only the length: the code itself is a secret.
    if (!fitsDataField(code)) {
        setLastError(where, 25, "Param Error: code must be hex of at most 255 bytes",
                     "code.size(): " + sizeText(code));
        wipe(code);
        return 0;
    }
    string command =
        "002000" + byteHex(0x80 | codeID) + byteHex(static_cast<int>(code.size() / 2)) + code;
    wipe(code);
    string data, returnCode;
    // The result is kept in a variable so that the command, which contains the code, is wiped
    // before either path returns.
    const int sent = sendAPDU(data, returnCode, command);
    wipe(command);
    if (sent != 1) {
        setLastError(where, 30, "Call of method sendAPDU failed", "");
        return 0;
    }
    return judgeVerifyAnswer(*this, where, returnCode, idText, codeStateIsKnown, triesLeft);
}

int TM3::verifyCode(int codeID, string code) {
    int known = 0;
    int tries = 0;
    const int result = verifyCode(known, tries, codeID, code);
    // The inner call received its own copy and wipes only that one, so this copy needs a wipe of
    // its own.
    wipe(code);
    if (result != 1) {
        setLastError(kLocation + "verifyCode(int codeID,string oldCode,string newCode)", 10,
                     "Call to method verifyCode(codeStateIsKnown,triesLeft,codeID,code,secMes) "
                     "failed",
                     "");
        return 0;
    }
    return 1;
}

int TM3::changeCode(int& codeStateIsKnown, int& triesLeft, int codeNr, string oldCode,
                    string newCode, int secure) {
    const string where = kLocation + "changeCode(int &codeStateIsKnown,int &triesLeft, int "
                                     "codeNr,string oldCode,string newCode,int secure)";
    codeStateIsKnown = 0;
    triesLeft = 0;
    oldCode = removeBlanks(oldCode);
    newCode = removeBlanks(newCode);
    // The comparison has to come before the wipes below. Joining the codes ahead of the checks
    // leaves one string to clear, whichever check fails.
    const bool sameLength = oldCode.size() == newCode.size();
    string codes = oldCode + newCode;
    wipe(oldCode);
    wipe(newCode);
    // Every failing exit goes through here, so the joined codes are wiped before the error is
    // recorded. It returns 0 so that callers can return its result directly.
    auto fail = [&](int errorNo, const string& message, const string& desc) {
        wipe(codes);
        setLastError(where, errorNo, message, desc);
        return 0;
    };
    const string nrText = intToString(codeNr);
    if (secure != 0)
        return fail(0, "Secure Messaging not implemented yet", "");
    if (!sameLength)
        return fail(1, "Param Error: oldCode and newCode must have the same length", "");
    // Unlike verifyCode, number 0 is accepted here and gives P2 80.
    if (codeNr > 127 || codeNr < 0)
        return fail(2, "Param Error: codeNr must be <128", "codeNr: " + nrText);
    if (!fitsDataField(codes))
        return fail(7, "Param Error: codes must be hex of at most 255 bytes together",
                    "codes.size(): " + sizeText(codes));
    string command =
        "002400" + byteHex(0x80 | codeNr) + byteHex(static_cast<int>(codes.size() / 2)) + codes;
    wipe(codes);
    string data, returnCode;
    const int sent = sendAPDU(data, returnCode, command);
    wipe(command);
    if (sent != 1)
        return fail(3, "Call of method sendAPDU failed", "");
    if (sw1Ok(returnCode))
        return 1;
    // The one failure that tells the caller something certain about the code: it is blocked and no
    // tries are left. The other failures leave codeStateIsKnown at 0.
    if (returnCode == "6983") {
        codeStateIsKnown = 1;
        triesLeft = 0;
        return fail(4, "Code blocked for Object with ID codeNr", "codeNr: " + nrText);
    }
    // The same status word that means a wrong code to VERIFY names a missing object here.
    if (returnCode == "6300")
        return fail(5, "No Object wit ID codeNr on card", "codeNr: " + nrText);
    return fail(6, "Card returncode denotes failure.", "Returncode:" + returnCode);
}

int TM3::getChallenge(string& challenge, int len) {
    const string where = kLocation + "getChallenge(string &challenge,int len)";
    challenge.clear();
    if (len >= 255 || len < 0) {
        setLastError(where, 0, "Param Error: len must be <255", "len: " + intToString(len));
        return 0;
    }
    return sendChecked(*this, challenge, "00840000" + byteHex(len), where, 1, 2, kFailure);
}

int TM3::externalAuthenticate(int keyNr, string response) {
    const string where = kLocation + "externalAuthenticate(int keyNr,string response)";
    // The response answers a challenge that the caller fetched with getChallenge beforehand; this
    // method requests none itself.
    response = removeBlanks(response);
    if (!isByte(keyNr)) {
        setLastError(where, 2, "Param Error: keyNr must be in range 0-255",
                     "keyNr: " + intToString(keyNr));
        return 0;
    }
    if (!fitsDataField(response)) {
        setLastError(where, 3, "Param Error: response must be hex of at most 255 bytes",
                     "response.size(): " + sizeText(response));
        return 0;
    }
    string data;
    return sendChecked(*this, data,
                       "008200 " + byteHex(0x80 | keyNr) +
                           byteHex(static_cast<int>(response.size() / 2)) + response,
                       where, 0, 1, kFailure);
}

int TM3::manageSecEnvSign(int id) {
    const string where = kLocation + "manageSecEnvSign(int id)";
    if (!isByte(id)) {
        setLastError(where, 2, "Param Error: id must be in range 0-255", "id: " + intToString(id));
        return 0;
    }
    string data;
    // The four data bytes are tag 84, length 02, the fixed byte 28 and the id. An id of 5 gives
    // 002241B6 04 84022805.
    return sendChecked(*this, data, "002241B604840228" + byteHex(id), where, 0, 1, kFailure);
}

int TM3::performRSASign(string& signature, string data, int signatureLength) {
    const string where = kLocation + "performRSASign(string data)";
    signature.clear();
    data = removeBlanks(data);
    // Tested apart from fitsDataField, which would refuse it too, so that an odd length gets its
    // own error text.
    if (data.size() % 2 != 0) {
        setLastError(where, 0, "Param Error: data has uneven nr. of characters. Is it hex?",
                     "data: " + data);
        return 0;
    }
    if (!fitsDataField(data) || !isByte(signatureLength)) {
        setLastError(where, 3,
                     "Param Error: data must fit one command and signatureLength be in range 0-255",
                     "data.size(): " + sizeText(data) +
                         ", signatureLength: " + intToString(signatureLength));
        return 0;
    }
    // The key is whatever the card's security environment holds at this moment. For 20 bytes of
    // data and a signatureLength of 128, Lc is 14 and Le is 80.
    return sendChecked(*this, signature,
                       "002A9E9A" + byteHex(static_cast<int>(data.size() / 2)) + data +
                           byteHex(signatureLength),
                       where, 1, 2, kFailure);
}

int TM3::rsaSign(string& signature, int id, string data, int signatureLength) {
    const string where = kLocation + "rsaSign(int id,string data)";
    signature.clear();
    if (manageSecEnvSign(id) != 1) {
        setLastError(where, 0, "Call of method manageSecEnvSign failed", "");
        return 0;
    }
    if (performRSASign(signature, data, signatureLength) != 1) {
        setLastError(where, 0, "Call of method performRSASign failed", "");
        signature.clear();
        return 0;
    }
    return 1;
}
