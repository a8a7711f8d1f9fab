/*
 * Answers the GPK commands of a simulated card and wraps the ISO ones where secure messaging
 * applies. The commands share a session key, a selected key file, a hash and a waiting public key,
 * all dropped by powerOn. selectFileKey must succeed before the secure forms of verify,
 * setSecretCode, readBinary and updateBinary work. selectCryptoContext, then putCryptoData or
 * initHashedData, must come before pkSign. generateKey answers with the public key at once or
 * leaves it for getResponse to deliver after a set number of polls.
 */
#include "simgpkpersonality.h"

#include "simcard.h"
#include "simstatus.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::uint8_t kSecureClass = 0x04;
constexpr std::uint8_t kGpkClass = 0x80;
constexpr std::uint8_t kGpkSecureClass = 0x84;
constexpr std::uint16_t kWrongChecksum = 0x6988;
constexpr std::uint16_t kNotReady = simsw::conditionsNotSatisfied;
constexpr std::size_t kSha1Bytes = 20;
constexpr int kKeyBits = 1024;
// 130 bytes: two leading bytes and the 128 bytes of a 1024-bit modulus.
constexpr int kPublicKeyAnswerBytes = 0x82;

// These deleters let unique_ptr free the OpenSSL objects also when check() throws halfway.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Reports a failed OpenSSL call as an exception, which keeps it apart from the status words a card
// answers.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// Two-key triple DES without padding over whole blocks, ECB, or CBC from a zero IV.
std::string ede2(const EVP_CIPHER* cipher, const std::string& key, const std::string& data,
                 bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr, "cipher context");
    const unsigned char iv[8] = {};
    check(EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                            reinterpret_cast<const unsigned char*>(key.data()), iv,
                            encrypt ? 1 : 0) == 1,
          "cipher init");
    // With padding on, encryption would append a further block. With it off, the output is as long
    // as the input, which must be whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(data.size() + 8, '\0');
    int n = 0;
    int tail = 0;
    check(EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                           reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<int>(data.size())) == 1,
          "cipher update");
    check(EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) ==
              1,
          "cipher final");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

std::string encipher(const std::string& key, const std::string& data) {
    return ede2(EVP_des_ede_ecb(), key, data, true);
}

// The 8-byte session key derivation of the card: the value under K1 K2, then under K2 K1.
std::string derive(const std::string& key, const std::string& value) {
    // Expects a 16-byte key. An 8-byte value enciphered under both orders of the halves gives 16
    // bytes, again the size of a two-key cipher key. The swapped copy is key material too, so it
    // is wiped before returning.
    std::string swapped = key.substr(8) + key.substr(0, 8);
    std::string out = encipher(key, value) + encipher(swapped, value);
    OPENSSL_cleanse(swapped.data(), swapped.size());
    return out;
}

// Pads its own copy of the data: 13 bytes grow to 16, while 16 stay 16. The last block of the CBC
// chain depends on all the blocks before it and is the MAC; the callers use three of its 8 bytes.
std::string mac(const std::string& key, std::string data) {
    data.resize((data.size() + 7) / 8 * 8, '\0');
    // Without any cipher block, the substr below would start out of range.
    if (data.empty())
        return std::string(8, '\0');
    const std::string chained = ede2(EVP_des_ede_cbc(), key, data, true);
    return chained.substr(chained.size() - 8);
}

std::string sha1(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr) == 1, "SHA-1");
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Converts between the least significant byte first order of the card's commands and the opposite
// order that OpenSSL uses.
std::string reversed(std::string bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// The RSA private key of a key file, or null when it holds none.
Pkey privateKeyOf(SimFile& file) {
    auto it = file.keys().find(0);
    if (it == file.keys().end() || it->second.empty())
        return nullptr;
    // d2i_AutoPrivateKey moves the pointer it is given, so it gets one of its own.
    const auto* p = reinterpret_cast<const unsigned char*>(it->second.data());
    Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(it->second.size())));
    // Bytes that do not parse and keys other than RSA count as no key, so the caller can answer
    // with a status word instead of an exception.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return nullptr;
    return key;
}

// PKCS #1 v1.5 signature over the SHA-1 DigestInfo of `digest`.
std::string signDigest(EVP_PKEY* key, const std::string& digest) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    check(ctx != nullptr, "sign context");
    check(EVP_PKEY_sign_init(ctx.get()) == 1, "sign init");
    check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "padding");
    // Naming the digest makes OpenSSL wrap the hash in its DigestInfo before padding, so the input
    // must be the bare 20-byte hash.
    check(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) == 1, "digest");
    std::size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
    // The call with a null buffer only asks for the room needed; the second one signs and sets the
    // real length.
    check(EVP_PKEY_sign(ctx.get(), nullptr, &length, in, digest.size()) == 1, "sign length");
    std::string out(length, '\0');
    check(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                        digest.size()) == 1,
          "sign");
    out.resize(length);
    return out;
}

struct GeneratedKey {
    // The encoding that privateKeyOf parses. It is secret, so the receiver wipes it after storing
    // it.
    std::string der;
    std::string modulus; // most significant byte first
};

GeneratedKey generateRsaKey() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kKeyBits)));
    check(key != nullptr, "key generation");
    BIGNUM* raw = nullptr;
    check(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &raw) == 1, "modulus");
    std::unique_ptr<BIGNUM, BnFree> n(raw);
    GeneratedKey out;
    out.modulus.resize(kKeyBits / 8);
    // Writes a fixed 128 bytes, filling up with leading zeros if needed, so the answers built from
    // the modulus have a constant length.
    check(BN_bn2binpad(n.get(), reinterpret_cast<unsigned char*>(out.modulus.data()),
                       kKeyBits / 8) == kKeyBits / 8,
          "modulus bytes");
    // Given a null pointer, i2d_PrivateKey allocates the buffer itself. It holds the private key,
    // hence the clearing free below.
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key.get(), &der);
    check(length > 0, "key encoding");
    out.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return out;
}

// The key file with this SFID among the files of the current DF, then of the MF.
SimFile* keyFileBySfid(SimCard& card, int sfid) {
    // The first match wins, so a key file in the current DF hides one with the same SFID in the
    // MF. The SFID is the low five bits of the FID: 0x0007 and 0x0027 both match 7. When the
    // current DF is the MF, the second pass repeats the first without effect.
    for (SimFile* dir : {card.currentDf(), &card.mf()}) {
        for (const auto& child : dir->children())
            if (child->type() == SimFile::Type::Key && (child->fid() & 0x1F) == sfid)
                return child.get();
    }
    return nullptr;
}

// Each digit of a SET SECRET CODE half stands for the byte 0x30 + digit.
std::string codeFromDigits(const std::string& packed) {
    std::string out;
    // The high half of each byte comes first: 0x12 gives 0x31 0x32, so 4 packed bytes become 8.
    // Halves from A to F are not refused and give 0x3A to 0x3F.
    for (unsigned char c : packed) {
        out.push_back(static_cast<char>(0x30 | c >> 4));
        out.push_back(static_cast<char>(0x30 | (c & 0x0F)));
    }
    return out;
}

// Needs the code that was presented, not the one being changed, because its remaining tries go
// into the status word.
SimResponse answerPresentation(SimSecretCode::Result result, const SimSecretCode& code) {
    switch (result) {
    case SimSecretCode::Result::Verified:
        return SimResponse::status(simsw::ok);
    case SimSecretCode::Result::Wrong:
        return SimResponse::status(simsw::triesLeft(code.triesLeft()));
    case SimSecretCode::Result::Blocked:
        break;
    }
    return SimResponse::status(simsw::codeBlocked);
}

// Lets the ISO methods treat a secure command as a plain one. Only the class byte differs: data,
// Le and the raw bytes are still those of the secure command until the caller adapts them.
SimApdu withClass(const SimApdu& apdu, std::uint8_t cla) {
    SimApdu plain = apdu;
    plain.cla = cla;
    return plain;
}

} // namespace

SimGpkPersonality::SimGpkPersonality(Options options) : options(std::move(options)) {
    // The handlers capture this, so the personality must stay at the address where it was built.
    setHandler(0x28, [this](SimCard& c, const SimApdu& a) { return selectFileKey(c, a); });
    setHandler(0x24, [this](SimCard& c, const SimApdu& a) { return setSecretCode(c, a); });
    setHandler(0xA6, [this](SimCard& c, const SimApdu& a) { return selectCryptoContext(c, a); });
    setHandler(0xDA, [this](SimCard& c, const SimApdu& a) { return putCryptoData(c, a); });
    setHandler(0xEA, [this](SimCard& c, const SimApdu& a) { return initHashedData(c, a); });
    setHandler(0x86, [this](SimCard& c, const SimApdu& a) { return pkSign(c, a); });
    // The parameter has been moved from by now, so the member has to be read here.
    if (this->options.keyGeneration != KeyGeneration::None)
        setHandler(0xD2, [this](SimCard& c, const SimApdu& a) { return generateKey(c, a); });
}

std::unique_ptr<SimGpkPersonality> SimGpkPersonality::gpk2000() {
    return std::make_unique<SimGpkPersonality>(Options{});
}

std::unique_ptr<SimGpkPersonality> SimGpkPersonality::gpk8000(int notReadyPolls) {
    Options o;
    o.keyGeneration = KeyGeneration::Polled;
    o.notReadyPolls = notReadyPolls;
    return std::make_unique<SimGpkPersonality>(o);
}

std::unique_ptr<SimGpkPersonality> SimGpkPersonality::gpk16000() {
    Options o;
    o.keyGeneration = KeyGeneration::Direct;
    return std::make_unique<SimGpkPersonality>(o);
}

void SimGpkPersonality::powerOn(SimCard& card) {
    SimIsoPersonality::powerOn(card);
    endSession();
    cryptoContext = nullptr;
    hash.clear();
    // A leftover answer would keep getResponse away from the ISO path after a reset.
    pendingKeyAnswer.clear();
    pollsAnswered = 0;
}

void SimGpkPersonality::endSession() {
    // clear() alone would leave the key bytes in the string's buffer.
    if (!sessionKey.empty())
        OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
    sessionKey.clear();
}

// Works on one 8-byte block. Callers first make sure that a session key exists, since the cipher
// reads 16 key bytes whatever the string's length.
std::string SimGpkPersonality::decipherCode(const std::string& block) const {
    return encipher(sessionKey, block);
}

SimResponse SimGpkPersonality::selectFileKey(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass)
        return sw(simsw::claNotSupported);
    // Comes before the other checks, so each refusal below leaves the card without a session; a
    // wrong class byte keeps the old one.
    endSession();
    if (apdu.data.size() != 8 || apdu.hasLe)
        return sw(simsw::wrongLength);
    // Bit 5 passes this test and is dropped by the mask below: P2 0x21 selects SFID 1.
    if (apdu.p2 & 0xC0)
        return sw(simsw::wrongP1P2);
    SimFile* file = keyFileBySfid(card, apdu.p2 & 0x1F);
    if (file == nullptr)
        return sw(simsw::fileNotFound);
    if (std::uint16_t access = card.checkAccess(*file, SimOperation::Use); access != simsw::ok)
        return sw(access);
    auto key = file->keys().find(apdu.p1);
    // derive() needs two halves of 8 bytes, so a key of another length is answered like a missing
    // one.
    if (key == file->keys().end() || key->second.size() != 16)
        return sw(simsw::referenceNotFound);
    const std::string cardRandom = card.randomBytes(8);
    sessionKey = derive(key->second, cardRandom);
    // The cryptogram lets the host check that the card holds the same key. The card random goes
    // along because the host derives the session key from it; 4 + 8 bytes make the 12 that are
    // offered.
    const std::string cryptogram = encipher(sessionKey, apdu.data).substr(4, 4);
    return sw(card.offerResponse(cryptogram + cardRandom));
}

SimResponse SimGpkPersonality::verify(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kSecureClass)
        return SimIsoPersonality::verify(card, apdu);
    if (sessionKey.empty())
        return sw(simsw::securityNotSatisfied);
    if (apdu.data.size() != 8 || apdu.hasLe)
        return sw(simsw::wrongLength);
    // The deciphered code takes the ISO path, so both forms of VERIFY share its handling of codes.
    // The copy holding the plain code is wiped once the answer is known.
    SimApdu plain = withClass(apdu, isoClass);
    plain.data = decipherCode(apdu.data);
    const SimResponse answer = SimIsoPersonality::verify(card, plain);
    OPENSSL_cleanse(plain.data.data(), plain.data.size());
    return answer;
}

SimResponse SimGpkPersonality::setSecretCode(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass && apdu.cla != kGpkSecureClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 > 0x01)
        return sw(simsw::wrongP1P2);
    if (apdu.data.size() != 8 || apdu.hasLe)
        return sw(simsw::wrongLength);
    std::string data = apdu.data;
    if (apdu.cla == kGpkSecureClass) {
        if (sessionKey.empty())
            return sw(simsw::securityNotSatisfied);
        data = decipherCode(data);
    }
    const int number = codeNumber(apdu.p2);
    SimSecretCode* code = card.code(number);
    // A change presents the old value of the code itself, while unblocking presents the mapped
    // code. With unblockingCodes {1: 2}, P1 01 for code 1 presents code 2 and then sets code 1.
    SimSecretCode* presented = code;
    if (apdu.p1 == 0x01) {
        auto unblocking = options.unblockingCodes.find(number);
        presented =
            unblocking == options.unblockingCodes.end() ? nullptr : card.code(unblocking->second);
    }
    // A code without an entry in the map leaves presented null and is answered like a code that
    // does not exist.
    if (code == nullptr || presented == nullptr)
        return sw(simsw::referenceNotFound);
    std::string oldCode = codeFromDigits(data.substr(0, 4));
    std::string newCode = codeFromDigits(data.substr(4, 4));
    const SimSecretCode::Result result = presented->present(oldCode);
    // Only an accepted presentation touches the target code. unblock() follows a plain change as
    // well.
    if (result == SimSecretCode::Result::Verified) {
        code->setValue(newCode);
        code->unblock();
    }
    // The packed digits and both unpacked codes are secrets; the result alone is enough for the
    // answer.
    for (std::string* secret : {&data, &oldCode, &newCode})
        OPENSSL_cleanse(secret->data(), secret->size());
    return answerPresentation(result, *presented);
}

SimResponse SimGpkPersonality::readBinary(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kSecureClass)
        return SimIsoPersonality::readBinary(card, apdu);
    if (sessionKey.empty())
        return sw(simsw::securityNotSatisfied);
    // Le counts the data plus a 3-byte checksum, so 4 is the least. 256, which ISO 7816 writes as
    // an Le byte of 00, is refused.
    if (!apdu.hasLe || !apdu.data.empty() || apdu.le <= 3 || apdu.le == 256)
        return sw(simsw::wrongLength);
    SimApdu plain = withClass(apdu, isoClass);
    // The ISO path must read only the data part: Le 0x13 reads 16 bytes and the full answer has
    // 19.
    plain.le = apdu.le - 3;
    SimResponse answer = SimIsoPersonality::readBinary(card, plain);
    // An error goes out as a bare status word, without data or checksum.
    if (answer.sw != simsw::ok)
        return sw(answer.sw);
    // The MAC covers the command as it arrived, with its secure class byte and the full Le.
    // Reading uses the first three bytes of the MAC, updating the last three, so the two must not
    // be merged.
    answer.data += mac(sessionKey, apdu.raw + answer.data).substr(0, 3);
    return answer;
}

SimResponse SimGpkPersonality::updateBinary(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kSecureClass)
        return SimIsoPersonality::updateBinary(card, apdu);
    if (sessionKey.empty())
        return sw(simsw::securityNotSatisfied);
    // At least one data byte must precede the checksum. An Le byte would follow the checksum and
    // shift the cuts below, which count from the end of the raw command.
    if (apdu.data.size() < 4 || apdu.hasLe)
        return sw(simsw::wrongLength);
    // For 16 data bytes Lc is 0x13 and the raw command has 5 + 19 = 24 bytes. The MAC runs over
    // the first 21, including that Lc, and is compared with the last 3.
    const std::string body = apdu.raw.substr(0, apdu.raw.size() - 3);
    const std::string expected = mac(sessionKey, body).substr(5, 3);
    const std::string given = apdu.raw.substr(apdu.raw.size() - 3);
    // Comes before the write, so a wrong checksum leaves the file as it was. CRYPTO_memcmp takes
    // the same time wherever the bytes differ.
    if (CRYPTO_memcmp(expected.data(), given.data(), 3) != 0)
        return sw(kWrongChecksum);
    SimApdu plain = withClass(apdu, isoClass);
    plain.data = apdu.data.substr(0, apdu.data.size() - 3);
    return SimIsoPersonality::updateBinary(card, plain);
}

SimResponse SimGpkPersonality::selectCryptoContext(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass)
        return sw(simsw::claNotSupported);
    if (!apdu.data.empty() || apdu.hasLe)
        return sw(simsw::wrongLength);
    if (apdu.p1 > 0x1F || apdu.p2 != 0x12)
        return sw(simsw::wrongP1P2);
    // From here on a failed selection leaves neither context nor hash, while the refusals above
    // keep both. A hash must therefore be set after the selection.
    cryptoContext = nullptr;
    hash.clear();
    SimFile* file = keyFileBySfid(card, apdu.p1);
    if (file == nullptr)
        return sw(simsw::fileNotFound);
    // Any key file is accepted here; its access rights and its private key are looked at in
    // pkSign.
    cryptoContext = file;
    return sw(simsw::ok);
}

SimResponse SimGpkPersonality::putCryptoData(SimCard&, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x11)
        return sw(simsw::wrongP1P2);
    // The message length stands in the data and again in P2: for "abc" the data is 55 03 61 62 63
    // and P2 is 03. The size test comes first because the next ones read two bytes. An empty
    // message passes with length 0.
    const std::string& d = apdu.data;
    if (apdu.hasLe || d.size() < 2 || static_cast<std::uint8_t>(d[0]) != 0x55 ||
        static_cast<std::uint8_t>(d[1]) != d.size() - 2 || apdu.p2 != d.size() - 2)
        return sw(simsw::wrongLength);
    if (cryptoContext == nullptr)
        return sw(simsw::conditionsNotSatisfied);
    hash = sha1(d.substr(2));
    return sw(simsw::ok);
}

SimResponse SimGpkPersonality::initHashedData(SimCard&, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0 || apdu.p2 != 0)
        return sw(simsw::wrongP1P2);
    if (apdu.data.size() != kSha1Bytes || apdu.hasLe)
        return sw(simsw::wrongLength);
    if (cryptoContext == nullptr)
        return sw(simsw::conditionsNotSatisfied);
    // Stored in the order that sha1() also gives, so pkSign need not know which command set the
    // hash.
    hash = reversed(apdu.data);
    return sw(simsw::ok);
}

SimResponse SimGpkPersonality::pkSign(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0 || apdu.p2 != 0)
        return sw(simsw::wrongP1P2);
    if (!apdu.hasLe || !apdu.data.empty())
        return sw(simsw::wrongLength);
    if (cryptoContext == nullptr || hash.empty())
        return sw(simsw::conditionsNotSatisfied);
    // Checked for each signature and not at selection, so the access state at this moment counts.
    if (std::uint16_t access = card.checkAccess(*cryptoContext, SimOperation::Use);
        access != simsw::ok)
        return sw(access);
    Pkey key = privateKeyOf(*cryptoContext);
    if (!key)
        return sw(simsw::referenceNotFound);
    const int size = EVP_PKEY_get_size(key.get());
    // The status word is given the expected length, 128 for a 1024-bit key. The hash is still
    // there, so the host can repeat the command with that Le.
    if (apdu.le != size)
        return sw(simsw::exactLength(size));
    const std::string signature = signDigest(key.get(), hash);
    hash.clear();
    return SimResponse::withData(reversed(signature), simsw::ok);
}

SimResponse SimGpkPersonality::generateKey(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != kGpkClass)
        return sw(simsw::claNotSupported);
    const bool direct = options.keyGeneration == KeyGeneration::Direct;
    // Le must be there exactly when the key is returned at once; the polled form leaves it to GET
    // RESPONSE.
    if (!apdu.data.empty() || apdu.hasLe != direct || (direct && apdu.le != kPublicKeyAnswerBytes))
        return sw(simsw::wrongLength);
    // P1 holds the SFID in bits 0 to 4 and the request for public records in bit 7; bits 5 and 6
    // must be zero. 0x87 means SFID 7 with records.
    if (apdu.p2 != 0x11 || (apdu.p1 & 0x60) != 0)
        return sw(simsw::wrongP1P2);
    // A waiting public key of an earlier run is dropped even if this command is then refused for
    // its file or access rights.
    pendingKeyAnswer.clear();
    SimFile* file = keyFileBySfid(card, apdu.p1 & 0x1F);
    if (file == nullptr)
        return sw(simsw::fileNotFound);
    if (std::uint16_t access = card.checkAccess(*file, SimOperation::Update); access != simsw::ok)
        return sw(access);
    GeneratedKey generated = generateRsaKey();
    // privateKeyOf looks at number 0, so the new key replaces the old one, also for a crypto
    // context already selected on this file.
    file->keys()[0] = generated.der;
    OPENSSL_cleanse(generated.der.data(), generated.der.size());
    const std::string modulusLsbFirst = reversed(generated.modulus);
    if (apdu.p1 & 0x80) {
        // Records are counted from 1 on the card, so indexes 1 and 2 are records 2 and 3. Record 1
        // keeps its content, or comes into being empty when the list grows.
        auto& records = file->records();
        if (records.size() < 3)
            records.resize(3);
        records[1] = std::string(1, '\0') + modulusLsbFirst;
        // The explicit length keeps the zero byte in the middle, where a plain literal would end.
        // The exponent 65537 reads the same in both byte orders.
        records[2] = std::string(1, '\0') + std::string("\x01\x00\x01", 3);
    }
    std::string answer = std::string("\x00\x80", 2) + modulusLsbFirst;
    if (direct)
        return SimResponse::withData(answer, simsw::ok);
    pendingKeyAnswer = std::move(answer);
    pollsAnswered = 0;
    return sw(simsw::ok);
}

SimResponse SimGpkPersonality::getResponse(SimCard& card, const SimApdu& apdu) {
    // With no public key waiting, this is the ordinary command, which for example fetches the
    // answer of selectFileKey.
    if (pendingKeyAnswer.empty())
        return SimIsoPersonality::getResponse(card, apdu);
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0 || apdu.p2 != 0)
        return sw(simsw::wrongP1P2);
    if (!apdu.hasLe || !apdu.data.empty())
        return sw(simsw::wrongLength);
    // With notReadyPolls = 2 the first two polls are answered "not ready" and the third goes on; a
    // negative value never lets one through. Malformed polls are refused above and do not count.
    if (options.notReadyPolls < 0 || pollsAnswered < options.notReadyPolls) {
        ++pollsAnswered;
        return sw(kNotReady);
    }
    // A wrong Le keeps the key waiting for another try.
    if (apdu.le != kPublicKeyAnswerBytes)
        return sw(simsw::exactLength(kPublicKeyAnswerBytes));
    SimResponse answer = SimResponse::withData(pendingKeyAnswer, simsw::ok);
    // The key is delivered once; from then on GET RESPONSE takes the ISO path again.
    pendingKeyAnswer.clear();
    return answer;
}
