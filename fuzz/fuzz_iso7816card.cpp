// Feeds arbitrary card answers to the ISO 7816-4 command layer through the in-process reader.
// Input: 8 parameter bytes, then the card's answers as scriptedcard.h reads them.
#include "scriptedcard.h"
#include "simdevice.h"
#include "tiso7816card.h"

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
    TISO7816Card iso(&device, p[0] & 1);
    iso.open();
    std::string text;
    iso.getATR(text, p[0] >> 1 & 1);
    iso.select(hexBytes(2, p[1]), p[1] % 3, p[2]);
    iso.getResponse(text, p[2]);
    iso.readBinary(text, (p[3] << 4 | p[4] >> 4) % 2200, p[4] & 0x0F, 0);
    iso.readRecord(text, p[5], p[6]);
    iso.updateBinary(hexBytes(p[6] % 252, p[5]), p[3]);
    iso.writeBinary(hexBytes(p[7] % 252, p[1]), p[4]);
    iso.verifyCode(p[7], hexBytes(8, p[2]));
    std::string returnCode;
    iso.sendAPDU(text, returnCode, "00C0000000");
    iso.close();
    return 0;
}
