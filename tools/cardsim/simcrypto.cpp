/*
 * Wraps OpenSSL's EVP and big number calls in functions that take and return byte strings. The DES
 * functions all end in run(), and the retail MAC is put together from them; the RSA functions work
 * on an EVP_PKEY parsed from DER. OpenSSL objects are held in unique_ptrs with their own deleters,
 * so they are released when check() throws halfway. Parsing a key reports failure by null and
 * stripping a padding by false, whereas failed operations throw.
 */
#include "simcrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace simcrypto {

namespace {

constexpr std::size_t kBlock = 8;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("simulated card crypto: ") + what);
}

// The sizes are checked first because OpenSSL receives key and IV as bare pointers and would read
// 24 and 8 bytes whatever the strings hold. A null iv is for ECB.
std::string run(const EVP_CIPHER* cipher, const std::string& key, const std::string* iv,
                const std::string& data, bool encrypt) {
    check(key.size() == 3 * kBlock, "triple DES wants a 24-byte key");
    check(data.size() % kBlock == 0, "triple DES wants whole blocks");
    check(iv == nullptr || iv->size() == kBlock, "an IV has 8 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    check(ctx &&
              EVP_CipherInit_ex2(ctx.get(), cipher, bytes(key), iv ? bytes(*iv) : nullptr,
                                 encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1,
          "cipher set-up");
    // With padding off and whole blocks in, the update call delivers all the output, so out needs
    // no spare block and no final call follows.
    std::string out(data.size(), '\0');
    int length = 0;
    check(EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                           bytes(data), static_cast<int>(data.size())) == 1 &&
              static_cast<std::size_t>(length) == data.size(),
          "cipher");
    return out;
}

// In encrypt-decrypt-encrypt with equal keys the first two steps cancel out, which leaves one DES
// operation.
std::string single(const std::string& key8) {
    return key8 + key8 + key8;
}

Bn rsaNumber(EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number, which then belongs to the caller.
    BIGNUM* bn = nullptr;
    check(EVP_PKEY_get_bn_param(key, name, &bn) == 1, "RSA key parameter");
    return Bn(bn);
}

std::string bigEndian(const BIGNUM* bn, int width) {
    std::string out(static_cast<std::size_t>(width), '\0');
    // Short numbers are filled with zeros on the left up to width; one that does not fit gives -1
    // and throws.
    check(BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), width) == width,
          "number too large");
    return out;
}

} // namespace

std::string desEde3Ecb(const std::string& key, const std::string& data, bool encrypt) {
    return run(EVP_des_ede3_ecb(), key, nullptr, data, encrypt);
}

std::string desEde3Cbc(const std::string& key, const std::string& iv, const std::string& data,
                       bool encrypt) {
    return run(EVP_des_ede3_cbc(), key, &iv, data, encrypt);
}

std::string retailMac(const std::string& key, const std::string& data) {
    check(key.size() == 3 * kBlock, "the retail MAC wants a 24-byte key");
    // Without data the chain would be empty and chain.size() - kBlock would wrap around.
    check(!data.empty(), "the retail MAC wants data");
    // For 16 bytes of data the chain has two blocks, and the second, which depends on both, goes
    // through the K2 and K3 steps. A 16-byte key is used by passing K1 K2 K1.
    const std::string chain =
        desEde3Cbc(single(key.substr(0, kBlock)), std::string(kBlock, '\0'), data, true);
    const std::string last = chain.substr(chain.size() - kBlock);
    const std::string middle = desEde3Ecb(single(key.substr(kBlock, kBlock)), last, false);
    return desEde3Ecb(single(key.substr(2 * kBlock, kBlock)), middle, true);
}

std::string isoPad(std::string data) {
    data.push_back('\x80');
    // The size already includes the 80: 5 bytes become 6 and get 2 zeros, 7 become 8 and get none,
    // 8 become 9 and get 7. The outer modulo keeps a full block from gaining another, while full
    // input still grows by a block.
    data.append((kBlock - data.size() % kBlock) % kBlock, '\0');
    return data;
}

bool stripIsoPad(std::string& data) {
    std::size_t end = data.size();
    while (end > 0 && data[end - 1] == '\0')
        --end;
    // end is now just behind the last nonzero byte, which must be the 80. At most 7 zeros may
    // follow it, since isoPad adds no more; on failure data stay untouched.
    if (end == 0 || data[end - 1] != '\x80' || data.size() - end >= kBlock)
        return false;
    data.resize(end - 1);
    return true;
}

void KeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

Key rsaPrivateKey(const std::string& der) {
    const unsigned char* p = bytes(der);
    // d2i advances the pointer it is given, hence the local p. It also accepts other key types,
    // which the test below turns into null.
    Key key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return nullptr;
    return key;
}

Key rsaPublicKey(const std::string& der) {
    const unsigned char* p = bytes(der);
    Key key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    if (key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA)
        return key;
    // Also reached with a public key of another type, which then fails to parse as a private key
    // and gives null.
    return rsaPrivateKey(der);
}

std::size_t modulusBytes(EVP_PKEY* key) {
    // For RSA the maximum output size equals the modulus length.
    return static_cast<std::size_t>(EVP_PKEY_get_size(key));
}

std::string modulus(EVP_PKEY* key) {
    Bn n = rsaNumber(key, OSSL_PKEY_PARAM_RSA_N);
    return bigEndian(n.get(), BN_num_bytes(n.get()));
}

std::string publicExponent(EVP_PKEY* key) {
    Bn e = rsaNumber(key, OSSL_PKEY_PARAM_RSA_E);
    return bigEndian(e.get(), BN_num_bytes(e.get()));
}

std::string signSha1(EVP_PKEY* key, const std::string& hash) {
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    check(ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) == 1,
          "signature set-up");
    std::size_t length = 0;
    // The first call, without a buffer, asks for the length needed. The input is the finished
    // hash, not the message: OpenSSL signs it as it is and refuses one that is not 20 bytes long.
    check(EVP_PKEY_sign(ctx.get(), nullptr, &length, bytes(hash), hash.size()) == 1,
          "signature length");
    std::string signature(length, '\0');
    check(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                        bytes(hash), hash.size()) == 1,
          "signature");
    signature.resize(length);
    return signature;
}

std::string publicOperation(EVP_PKEY* key, const std::string& input) {
    Bn n = rsaNumber(key, OSSL_PKEY_PARAM_RSA_N);
    Bn e = rsaNumber(key, OSSL_PKEY_PARAM_RSA_E);
    Bn x(BN_bin2bn(bytes(input), static_cast<int>(input.size()), nullptr));
    Bn r(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    check(x && r && ctx, "big numbers");
    // A larger input would be reduced modulo n without an error, giving the result of a different
    // number.
    check(BN_cmp(x.get(), n.get()) < 0, "input not below the modulus");
    check(BN_mod_exp(r.get(), x.get(), e.get(), n.get(), ctx.get()) == 1, "modular power");
    // The width is that of the modulus, so a small result keeps its leading zeros: with a 1024-bit
    // key the answer has 128 bytes.
    return bigEndian(r.get(), BN_num_bytes(n.get()));
}

} // namespace simcrypto
