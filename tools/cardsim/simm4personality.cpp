/*
 * Adds secure messaging, public key records and two security commands to the shared set. At
 * power-on, key files without records get readable ones made from their RSA key. A command with
 * low class nibble C is checked or deciphered by unwrap and then handled as its plain form, so the
 * handlers need no knowledge of the protection. Both protection modes take their keys through
 * smKey.
 */
#include "simm4personality.h"

#include "simcard.h"
#include "simcrypto.h"
#include "simstatus.h"

#include <openssl/crypto.h>

#include <functional>

namespace {
constexpr std::uint8_t kProprietaryClass = 0x80;
constexpr std::size_t kMacBytes = 8;
constexpr std::size_t kExponentField = 20;

// Builds a one-byte string, including a zero byte, which would end a string literal early when it
// is turned into a std::string.
std::string byte(int value) {
    return std::string(1, static_cast<char>(value));
}

// What a key file shows of its first RSA private key; nothing when it holds none.
std::vector<std::string> publicKeyRecords(const SimFile& file) {
    for (const auto& [number, der] : file.keys()) {
        simcrypto::Key key = simcrypto::rsaPrivateKey(der);
        if (!key)
            continue;
        const std::string n = simcrypto::modulus(key.get());
        std::string e = simcrypto::publicExponent(key.get());
        // The modulus length has to fit two bytes and the exponent its fixed field. A key that
        // does not fit is skipped and the next one is tried.
        if (n.size() > 0xFFFF || e.size() > kExponentField)
            continue;
        // Exponent 01 00 01 becomes 17 zero bytes followed by 01 00 01.
        e.insert(0, kExponentField - e.size(), '\0');
        const int length = static_cast<int>(n.size());
        return {"\x81\x82" + byte(length >> 8) + byte(length & 0xFF) + n,
                "\x82\x82" + byte(0) + byte(kExponentField) + e};
    }
    return {};
}

void forEachFile(SimFile& file, const std::function<void(SimFile&)>& visit) {
    visit(file);
    for (const auto& child : file.children())
        forEachFile(*child, visit);
}

// Null means either no such key or one that is not 24 bytes long, the size of three DES keys, and
// unwrap answers both alike. The pointer refers into the file's key table and must not outlive a
// change to it.
const std::string* smKey(SimCard& card, int number) {
    SimFile* file = card.keyFileFor(number);
    if (file == nullptr || file->keys().at(number).size() != 24)
        return nullptr;
    return &file->keys().at(number);
}
} // namespace

SimM4Personality::SimM4Personality() {
    setHandler(0x22,
               [this](SimCard& c, const SimApdu& a) { return manageSecurityEnvironment(c, a); });
    setHandler(0xEA, [this](SimCard& c, const SimApdu& a) { return resetSecurityStatus(c, a); });
}

void SimM4Personality::powerOn(SimCard& card) {
    SimSecurityPersonality::powerOn(card);
    forEachFile(card.mf(), [](SimFile& file) {
        // Files with records of their own keep them, and a later power-on does not rebuild those
        // made here.
        if (file.type() == SimFile::Type::Key && file.records().empty())
            file.records() = publicKeyRecords(file);
    });
}

SimResponse SimM4Personality::handle(SimCard& card, const SimApdu& apdu) {
    if ((apdu.cla & 0x0F) != 0x0C)
        return SimSecurityPersonality::handle(card, apdu);
    std::uint16_t status = simsw::ok;
    std::optional<SimApdu> plain = unwrap(card, apdu, status);
    if (!plain)
        return sw(status);
    return SimSecurityPersonality::handle(card, *plain);
}

std::optional<SimApdu> SimM4Personality::unwrap(SimCard& card, const SimApdu& apdu,
                                                std::uint16_t& status) {
    // The default refusal for every malformed or failed object. Only a missing key replaces it
    // before returning.
    status = simsw::smObjectsIncorrect;
    const std::string& data = apdu.data;
    if (data.size() < 2)
        return std::nullopt;
    const auto tag = static_cast<std::uint8_t>(data[0]);
    const std::size_t length = static_cast<std::uint8_t>(data[1]);
    if (data.size() < 2 + length)
        return std::nullopt;
    SimApdu plain = apdu;
    // Clearing the low nibble turns 0C into 00 and 8C into 80, the class bytes that the handlers
    // compare with.
    plain.cla = apdu.cla & 0xF0;
    plain.data = data.substr(2, length);
    if (tag == 0x81) {
        // 81 L data 8E 08 MAC, nothing behind it.
        const std::size_t macAt = 2 + length;
        // Four data bytes put the MAC object at index 6, its value at 8 and the end at 16. The
        // size is tested first, so the indexing after it stays inside the data.
        if (data.size() != macAt + 2 + kMacBytes || data[macAt] != '\x8E' ||
            static_cast<std::uint8_t>(data[macAt + 1]) != kMacBytes)
            return std::nullopt;
        const std::string* key = smKey(card, macKey);
        if (key == nullptr) {
            status = simsw::referenceNotFound;
            return std::nullopt;
        }
        // Takes the header from the raw command, so the MAC covers the class byte as sent, C
        // nibble included, not the plain one.
        const std::string header = challengeBefore() + apdu.raw.substr(0, 4);
        const std::string mac = simcrypto::retailMac(
            *key, simcrypto::isoPad(header) + simcrypto::isoPad(data.substr(0, macAt)));
        if (CRYPTO_memcmp(mac.data(), data.data() + macAt + 2, kMacBytes) != 0)
            return std::nullopt;
        return plain;
    }
    if (tag == 0x86) {
        // 86 L 01 cryptogram: the padding indicator, then whole blocks.
        if (data.size() != 2 + length || length < 1 + 8 || data[2] != '\x01' ||
            (length - 1) % 8 != 0)
            return std::nullopt;
        const std::string* key = smKey(card, cipherKey);
        if (key == nullptr) {
            status = simsw::referenceNotFound;
            return std::nullopt;
        }
        std::string clear =
            simcrypto::desEde3Cbc(*key, std::string(8, '\0'), data.substr(3), false);
        // Removes the padding in place. A failure is reported like any other bad object, so a
        // wrong key and damaged data look the same from outside.
        if (!simcrypto::stripIsoPad(clear))
            return std::nullopt;
        plain.data = std::move(clear);
        return plain;
    }
    return std::nullopt;
}

SimResponse SimM4Personality::readBinary(SimCard& card, const SimApdu& apdu) {
    // Le 00 arrives as 256 and is refused here as well, so a reader has to ask for 252 or less
    // explicitly.
    if (apdu.hasLe && apdu.le > maxReadBytes)
        return sw(simsw::wrongLength);
    return SimSecurityPersonality::readBinary(card, apdu);
}

SimResponse SimM4Personality::manageSecurityEnvironment(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    // P2 is not examined in this branch, so restoring any environment number drops the selected
    // key.
    if (apdu.p1 == 0x03) {
        if (!apdu.data.empty() || apdu.hasLe)
            return sw(simsw::wrongLength);
        selectSigningKey(std::nullopt);
        return sw(simsw::ok);
    }
    if (apdu.p1 != 0x01 || apdu.p2 != 0xB6)
        return sw(simsw::wrongP1P2);
    if (apdu.hasLe)
        return sw(simsw::wrongLength);
    if (apdu.data.size() != 3 || apdu.data[0] != '\x83' || apdu.data[1] != '\x01')
        return sw(simsw::wrongData);
    // The cast keeps references from 80 up positive, and the key must exist before the previous
    // choice is replaced.
    const int reference = static_cast<std::uint8_t>(apdu.data[2]);
    if (!hasPrivateKey(card, reference))
        return sw(simsw::referenceNotFound);
    selectSigningKey(reference);
    return sw(simsw::ok);
}

SimResponse SimM4Personality::resetSecurityStatus(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kProprietaryClass)
        return sw(simsw::claNotSupported);
    // Both P2 values lead to the same full reset.
    if (apdu.p1 != 0x00 || (apdu.p2 != 0x00 && apdu.p2 != 0x80))
        return sw(simsw::wrongP1P2);
    if (!apdu.data.empty() || apdu.hasLe)
        return sw(simsw::wrongLength);
    card.resetSecurityState();
    return sw(simsw::ok);
}
