// Feeds arbitrary card answers to the M4.3, M4 and M3 command sets through the in-process
// reader: the key stores and both secured forms, GET CHALLENGE, code verification and change,
// file pieces, the generated key file and on-card signing. Each command set meets the same
// answers from the start.
// Input: 10 parameter bytes, then the card's answers as scriptedcard.h reads them.
#include "scriptedcard.h"
#include "simdevice.h"
#include "tm3.h"
#include "tm4_3user.h"
#include "tm4user.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr std::size_t parameterBytes = 10;

void exerciseM4(TM4CommandSet& m4, const uint8_t* p) {
    m4.open();
    std::string text;
    std::string more;
    int known = 0;
    int tries = 0;
    const int secMes = p[0] % 3;
    m4.setSMSigKey(hexBytes(24, p[1]), p[2] & 1 ? "" : hexBytes(8, p[2]), (p[2] >> 1 & 3) * 8);
    m4.setSMEncKey(hexBytes(24, p[3]), p[2] & 8 ? "" : hexBytes(8, p[3]));
    m4.getChallenge(text, p[4] % 32);
    m4.verifyCode(known, tries, p[5] & 0x1F, hexBytes(8, p[4]), secMes);
    m4.changeCode(known, tries, p[5] & 0x1F, hexBytes(8, p[4]), hexBytes(8, p[6]), p[0] / 3 % 3);
    m4.readBinary(text, (p[6] << 4 | p[7] >> 4) % 1100, p[7] & 0x0F, 0);
    m4.updateBinary(hexBytes(p[8] % 130, p[6]), p[9] & 0x1F, secMes);
    m4.readGenKeyEF(text, more, p[8] & 1 ? "" : hexBytes(2, p[8]), p[9] % 3);
    m4.loadCSE(p[9]);
    m4.manageSecEnvSign(p[5]);
    m4.manageSecEnvSign(p[5], p[9]);
    m4.rsaSign(text, hexBytes(20, p[7]), 64 + p[8] % 3 * 32);
    m4.sendM4Command(text, "00B0000010", secMes);
    m4.sendM4Command("00D6000004" + hexBytes(4, p[1]), p[0] / 9 % 3);
    m4.resetSecurityStatus(p[9] & 1);
    m4.close();
}

void exerciseM3(TM3& m3, const uint8_t* p) {
    m3.open();
    std::string text;
    int known = 0;
    int tries = 0;
    m3.verifyCode(known, tries, p[5] & 0x1F, hexBytes(8, p[4]));
    m3.verifyCode(p[5] & 0x1F, hexBytes(8, p[6]));
    m3.changeCode(known, tries, p[5] & 0x1F, hexBytes(8, p[4]), hexBytes(8, p[6]), p[0] & 1);
    m3.getChallenge(text, p[4] % 32);
    m3.externalAuthenticate(p[9], hexBytes(8, p[1]));
    m3.manageSecEnvSign(p[5]);
    m3.performRSASign(text, hexBytes(20, p[7]), 64 + p[8] % 3 * 32);
    m3.rsaSign(text, p[9], hexBytes(20 + p[8] % 40, p[7]), 128);
    m3.close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < parameterBytes)
        return 0;
    {
        ScriptedCard card(data, size, parameterBytes);
        SimDevice device;
        device.insertCard(card);
        TM4_3User m4(&device, 0);
        exerciseM4(m4, data);
    }
    {
        ScriptedCard card(data, size, parameterBytes);
        SimDevice device;
        device.insertCard(card);
        TM4User m4(&device, 0);
        exerciseM4(m4, data);
    }
    ScriptedCard card(data, size, parameterBytes);
    SimDevice device;
    device.insertCard(card);
    TM3 m3(&device, 0);
    exerciseM3(m3, data);
    return 0;
}
