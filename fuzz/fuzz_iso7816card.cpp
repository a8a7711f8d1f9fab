// Feeds arbitrary card answers to the ISO 7816-4 command layer through the in-process reader.
// Input: 8 parameter bytes, then chunks of a two-byte big-endian length and that many bytes:
// the ATR first, then one answer per command. When the chunks run out the card is gone.
#include "simcardlink.h"
#include "simdevice.h"
#include "tiso7816card.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class ScriptedCard : public SimCardLink {
public:
    explicit ScriptedCard(std::vector<std::string> chunks) : chunks(std::move(chunks)) {}
    std::string powerOn() override { return nextChunk(); }
    void powerOff() override {}
    std::string transmit(const std::string&) override { return nextChunk(); }

private:
    std::string nextChunk() { return next < chunks.size() ? chunks[next++] : std::string(); }
    std::vector<std::string> chunks;
    std::size_t next = 0;
};

std::string hexBytes(int count, std::uint8_t seed) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(seed + i);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    const uint8_t* p = data;
    std::vector<std::string> chunks;
    std::size_t at = 8;
    while (at + 2 <= size) {
        const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
        at += 2;
        const std::size_t take = std::min(length, size - at);
        chunks.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }

    ScriptedCard card(std::move(chunks));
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
