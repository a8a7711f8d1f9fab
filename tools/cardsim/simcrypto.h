// The simulated cards' own crypto, straight on OpenSSL so that it checks the card layers
// independently of the project's crypto functions. Everything works on bytes. Failures of the
// library throw std::runtime_error, which a card answers with 6F00.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

namespace simcrypto {

// Triple DES with a 24-byte key K1 K2 K3 over whole 8-byte blocks, no padding. Single DES is
// the same with the key K K K.
std::string desEde3Ecb(const std::string& key, const std::string& data, bool encrypt);
std::string desEde3Cbc(const std::string& key, const std::string& iv, const std::string& data,
                       bool encrypt);
// Retail MAC over whole blocks with a 24-byte key and a zero vector: single-DES CBC-MAC with
// K1, the last block then decrypted with K2 and encrypted with K3.
std::string retailMac(const std::string& key, const std::string& data);

// ISO padding: one byte 80, then 00 bytes up to a whole block.
std::string isoPad(std::string data);
// False when data do not end in that padding.
bool stripIsoPad(std::string& data);

struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// An RSA private key from its DER form (PKCS #1 or PKCS #8); null when it is none.
Key rsaPrivateKey(const std::string& der);
// An RSA public key from a SubjectPublicKeyInfo or a private key; null when it is neither.
Key rsaPublicKey(const std::string& der);
// Length of the modulus in bytes.
std::size_t modulusBytes(EVP_PKEY* key);
// Modulus and public exponent, big-endian, without leading zero bytes.
std::string modulus(EVP_PKEY* key);
std::string publicExponent(EVP_PKEY* key);
// PKCS #1 v1.5 signature over a SHA-1 hash (the DigestInfo is put in front of it).
std::string signSha1(EVP_PKEY* key, const std::string& hash);
// input ^ e mod n without any padding, as many bytes as the modulus; input must be shorter
// than the modulus in value.
std::string publicOperation(EVP_PKEY* key, const std::string& input);

} // namespace simcrypto
