// Feeds arbitrary card answers to the GPK command sets through the in-process reader: secure
// messaging, file pieces, signing and both forms of key generation.
// Input: 8 parameter bytes, then the card's answers as scriptedcard.h reads them.
#include "scriptedcard.h"
#include "simdevice.h"
#include "tgpk16000.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    const uint8_t* p = data;
    ScriptedCard card(data, size, 8);
    SimDevice device;
    device.insertCard(card);
    TGPK16000 gpk(&device, 0);
    gpk.setSleeper([](int) {});
    gpk.open();
    const std::string key = hexBytes(16, p[0]);
    std::string text;
    std::string more;
    int known = 0;
    int tries = 0;
    gpk.activateSecMesState("3F11", key, p[0] & 3, p[1] & 1, p[1] & 2 ? "" : hexBytes(8, p[1]));
    if (p[2] & 1)
        gpk.setSessionKey(key);
    gpk.verifyCode(known, tries, p[2] >> 1 & 7, hexBytes(8, p[3]), p[2] >> 4 & 1);
    gpk.changeCode(known, tries, 0, hexBytes(8, p[3]), hexBytes(8, p[4]), p[2] >> 5 & 1);
    gpk.readBinary(text, (p[3] << 4 | p[4] >> 4) % 2200, p[4] & 0x0F, p[5] & 1, p[5] & 2 ? 4 : 1);
    gpk.updateBinary(hexBytes(p[6], p[5]), p[7] & 0x0F, p[5] >> 2 & 1, p[5] & 8 ? 4 : 1);
    gpk.readRecord(text, p[6], p[7], p[5] & 0x10);
    gpk.readCardSN(text);
    gpk.rsaSign(text, "4002", hexBytes(20 + p[6] % 40, p[7]), 128, 0, p[5] >> 5 & 1);
    gpk.createPrivateKeyFile(text, more, "4003", p[6] & 1, 128, p[7] % 30);
    static_cast<TGPK8000&>(gpk).createPrivateKeyFile(text, more, "4002", 1, 128, p[7] % 30);
    gpk.close();
    return 0;
}
