#include "pxcrypto.h"

#include "pxtoolbox.h"
#include "pxwipe.h"
#include "twipeguard.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const char kLocDesEcbBin[] =
    "calculateDESECBBin(string &errorMsg, string &encData, string data, string key, int mode)";
const char kLocDesEcbHex[] =
    "calculateDESECBHex(string &errorMsg, string &encData, string data, string key, int mode)";
const char kLocCbcBin[] = "encryptDesEde3CbcBin(string &errorMsg,string &encData,string data,"
                          "string key, string initialVector, int mode)";
const char kLocCbcHex[] = "encryptDesEde3CbcHex(string &errorMsg,string &encData,string data,"
                          "string key, string initialVector,int mode)";
const char kLocMac[] = "calculateMac(string &mac,string data, string key, string initialVector)";
const char kLocMac3[] = "calculateMac3(string &mac3,string data, string key, string initialVector)";

constexpr std::size_t kBlock = 8;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;

const unsigned char* bytesOf(const string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs whole blocks through cipher with padding off. The key (and IV, when the mode has one)
// must have the cipher's lengths; false on any failure of the library.
bool cipherBlocks(const EVP_CIPHER* cipher, const string& key, const string* iv, bool encrypt,
                  const string& in, string& out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher, bytesOf(key), iv ? bytesOf(*iv) : nullptr,
                           encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    out.assign(in.size(), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const unsigned char* src = bytesOf(in);
    // EVP counts in int: feed very large buffers in whole-block slices.
    constexpr std::size_t maxSlice = (INT_MAX / kBlock) * kBlock;
    std::size_t done = 0;
    while (done < in.size()) {
        std::size_t slice = std::min(maxSlice, in.size() - done);
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), dst + done, &written, src + done,
                             static_cast<int>(slice)) != 1 ||
            static_cast<std::size_t>(written) != slice) {
            wipe(out);
            out.clear();
            return false;
        }
        done += slice;
    }
    int tail = 0;
    unsigned char last[EVP_MAX_BLOCK_LENGTH];
    if (EVP_CipherFinal_ex(ctx.get(), last, &tail) != 1 || tail != 0) {
        wipe(out);
        out.clear();
        return false;
    }
    return true;
}

string threeKeyEcb(const string& data, const string& key, bool encrypt) {
    string out;
    if (data.empty() || data.size() % kBlock != 0 || key.size() != 2 * kBlock)
        return out;
    cipherBlocks(EVP_des_ede_ecb(), key, nullptr, encrypt, data, out);
    return out;
}

// Base64 text of a piece that the block decoder accepts: groups of four alphabet characters,
// "=" only as the last one or two characters. Blanks and line ends around it are ignored as the
// block decoder ignores them; the trimmed range is returned in begin/end.
bool isBase64(const char* text, std::size_t length, std::size_t& begin, std::size_t& end) {
    auto isLead = [](char c) { return c == ' ' || c == '\t'; };
    auto isTrail = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    begin = 0;
    end = length;
    while (begin < end && isLead(text[begin]))
        ++begin;
    while (end > begin && isTrail(text[end - 1]))
        --end;
    std::size_t n = end - begin;
    if (n % 4 != 0)
        return false;
    std::size_t pad = 0;
    if (n >= 4 && text[end - 1] == '=')
        pad = text[end - 2] == '=' ? 2 : 1;
    static constexpr auto alphabet = [] {
        std::array<bool, 256> table{};
        for (unsigned char c :
             std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"))
            table[c] = true;
        return table;
    }();
    bool alpha = true;
    for (std::size_t i = begin; i < end - pad; ++i)
        alpha &= alphabet[static_cast<unsigned char>(text[i])];
    return alpha;
}

// Takes the oldest queued OpenSSL error off the queue and writes the RSA failure line.
void reportRsaFailure() {
    unsigned long code = ERR_get_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    std::cout << "\nrsa encryption failed : " << text;
}

// Reads hex text that must consist of hex digits only.
BnPtr bnFromHex(const string& hex) {
    if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != string::npos) {
        ERR_raise(ERR_LIB_BN, BN_R_ENCODING_ERROR);
        return nullptr;
    }
    BIGNUM* bn = nullptr;
    if (BN_hex2bn(&bn, hex.c_str()) != static_cast<int>(hex.size())) {
        BN_clear_free(bn);
        ERR_raise(ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG);
        return nullptr;
    }
    return BnPtr(bn);
}

// block^exp mod mod, block being exactly k bytes. The result is k bytes; false with an error
// on the OpenSSL queue when the operation cannot be done.
bool modExp(const string& block, const BIGNUM* n, const BIGNUM* e, std::size_t k, string& out) {
    if (block.size() != k) {
        ERR_raise(ERR_LIB_RSA, block.size() > k ? RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE
                                                : RSA_R_DATA_TOO_SMALL_FOR_KEY_SIZE);
        return false;
    }
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    BnPtr base(BN_bin2bn(bytesOf(block), static_cast<int>(block.size()), nullptr));
    BnPtr result(BN_new());
    if (!ctx || !base || !result)
        return false;
    if (BN_ucmp(base.get(), n) >= 0) {
        ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
        return false;
    }
    // The exponent is often a private one: always take the constant-time route.
    if (BN_mod_exp_mont_consttime(result.get(), base.get(), e, n, ctx.get(), nullptr) != 1)
        return false;
    out.assign(k, '\0');
    return BN_bn2binpad(result.get(), reinterpret_cast<unsigned char*>(out.data()),
                        static_cast<int>(k)) == static_cast<int>(k);
}

#if defined(__x86_64__)
// Thirty-two Base64 characters to twenty-four bytes, written at out with eight more bytes of no
// meaning after them; false, with nothing written, when a character is not of the alphabet ("="
// included). Each character's class comes of two table lookups, one per half of the byte, and a
// character is of the alphabet when the two have no bit in common; its value is the character
// plus an offset that its high half picks ("/" apart, which shares its half with "+").
__attribute__((target("avx2"))) bool decodeBase64Block32(const char* in, char* out) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i byLow =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i byHigh =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i offsets =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    // The lookups read the low four bits and the top bit of an index: the mask keeps bit 5,
    // which they pass over, so that one constant also finds "/".
    const __m256i mask = _mm256_set1_epi8(0x2F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask);
    const __m256i low = _mm256_and_si256(text, mask);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(byLow, low), _mm256_shuffle_epi8(byHigh, high)))
        return false;
    const __m256i slash = _mm256_cmpeq_epi8(text, mask);
    const __m256i values =
        _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
    // Four six-bit values to three bytes: pairs to twelve bits, pairs of those to twenty-four,
    // then each lane's three low bytes in the order of the text.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_shuffle_epi8(
        groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    return true;
}
#endif

} // namespace

// ---------------------------------------------------------------------------------------------
// Base64

char* encodeBase64Block(const unsigned char* data, int length) {
    if (length < 0 || length > INT_MAX / 4 * 3 - 3)
        return nullptr;
    std::size_t size = static_cast<std::size_t>(length + 2) / 3 * 4 + 1;
    auto* text = static_cast<char*>(std::malloc(size));
    if (!text)
        return nullptr;
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), data, length);
    return text;
}

unsigned char* decodeBase64Block(const char* text, int* length) {
    *length = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!isBase64(text, std::strlen(text), begin, end) ||
        end - begin > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    std::size_t size = (std::strlen(text) + 3) / 4 * 3;
    auto* bytes = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
    if (!bytes)
        return nullptr;
    int count = EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(text + begin),
                                static_cast<int>(end - begin));
    if (count < 0) {
        std::free(bytes);
        return nullptr;
    }
    // The block decoder counts the bytes that "=" stands for as well.
    if (end - begin > 2)
        for (std::size_t i = end - 2; i < end; ++i)
            if (text[i] == '=')
                --count;
    *length = count;
    return bytes;
}

int encodeBase64(string& out, string data) {
    if (data.size() > static_cast<std::size_t>(INT_MAX))
        return 0;
    char* text = encodeBase64Block(bytesOf(data), static_cast<int>(data.size()));
    if (!text)
        return 0;
    out = text;
    std::free(text);
    return 1;
}

int decodeBase64(string& out, string text) {
    out.clear();
    // A NUL inside would cut the text short unnoticed.
    if (text.find('\0') != string::npos)
        return 0;
    int length = 0;
    unsigned char* bytes = decodeBase64Block(text.c_str(), &length);
    if (!bytes)
        return 0;
    out.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    std::free(bytes);
    return 1;
}

int encodeBase64Lines(string& out, string data, int chunkLength) {
    // The data is a user's document: neither its copy here nor a line made of it stays in freed
    // memory, and the text has room for every line at once, so that it never moves as it grows.
    const TWipeGuard wipeData(data);
    out.clear();
    if (chunkLength <= 0)
        return 0;
    const auto chunk = static_cast<std::size_t>(chunkLength);
    out.reserve((data.size() + chunk - 1) / chunk * ((chunk + 2) / 3 * 4 + 1));
    for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
        const std::size_t length = std::min(chunk, data.size() - pos);
        char* line = encodeBase64Block(bytesOf(data) + pos, static_cast<int>(length));
        if (!line) {
            wipe(out);
            return 0;
        }
        const std::size_t lineLength = std::strlen(line);
        out.append(line, lineLength);
        OPENSSL_cleanse(line, lineLength);
        std::free(line);
        out += '\n';
    }
    return 1;
}

int decodeBase64Lines(string& out, string text) {
    const int result = decodeBase64LinesInPlace(text, 0, text.size(), false);
    out = std::move(text);
    return result;
}

int decodeBase64LinesInPlace(string& buffer, std::size_t offset, std::size_t length,
                             bool crEndsLine) {
    // Each line is checked and decoded where it stands, in one pass: three bytes come of four
    // characters, so the bytes written never reach the characters still to be read, and a
    // large text costs no second buffer. The lines follow isBase64's rules.
    static constexpr unsigned char invalid = 0x80;
    static constexpr auto values = [] {
        std::array<unsigned char, 256> table{};
        table.fill(invalid);
        const std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        return table;
    }();
    auto isLead = [](char c) { return c == ' ' || c == '\t'; };
    auto isTrail = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto value = [](char c) -> std::uint32_t { return values[static_cast<unsigned char>(c)]; };

    if (offset > buffer.size() || length > buffer.size() - offset) {
        buffer.clear();
        return 0;
    }
    char* data = buffer.data();
    const char* const stop = data + offset + length;
    const char* line = data + offset;
    std::size_t written = 0;
    for (;;) {
        const auto left = static_cast<std::size_t>(stop - line);
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', left));
        if (crEndsLine) {
            const auto span = static_cast<std::size_t>((lineEnd ? lineEnd : stop) - line);
            if (const void* cr = std::memchr(line, '\r', span))
                lineEnd = static_cast<const char*>(cr);
        }
        const char* begin = line;
        const char* end = lineEnd ? lineEnd : stop;
        while (begin < end && isLead(*begin))
            ++begin;
        while (end > begin && isTrail(end[-1]))
            --end;
        const auto n = static_cast<std::size_t>(end - begin);
        std::size_t pad = 0;
        if (n >= 4 && end[-1] == '=')
            pad = end[-2] == '=' ? 2 : 1;
        if (n % 4 != 0) {
            buffer.resize(written);
            return 0;
        }
        const std::size_t lineStart = written;
        std::uint32_t bad = 0;
        // The last group may end in "="; every other character must be of the alphabet.
        const char* const whole = pad ? end - 4 : end;
        const char* at = begin;
#if defined(__x86_64__)
        // A large file's text is decoded thirty-two characters at a time where the processor
        // can; the bytes after each twenty-four land where the text has already been read.
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2)
            while (whole - at >= 32 && decodeBase64Block32(at, data + written)) {
                at += 32;
                written += 24;
            }
#endif
        for (; at < whole; at += 4) {
            const std::uint32_t a = value(at[0]), b = value(at[1]), c = value(at[2]),
                                d = value(at[3]);
            bad |= a | b | c | d;
            const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
            data[written] = static_cast<char>(group >> 16);
            data[written + 1] = static_cast<char>(group >> 8);
            data[written + 2] = static_cast<char>(group);
            written += 3;
        }
        if (pad) {
            const std::uint32_t a = value(whole[0]), b = value(whole[1]),
                                c = pad == 2 ? 0 : value(whole[2]);
            bad |= a | b | c;
            const std::uint32_t group = a << 18 | b << 12 | c << 6;
            data[written] = static_cast<char>(group >> 16);
            if (pad == 1)
                data[written + 1] = static_cast<char>(group >> 8);
            written += 3 - pad;
        }
        if (bad & invalid) {
            buffer.resize(lineStart);
            return 0;
        }
        if (!lineEnd) {
            buffer.resize(written);
            return 1;
        }
        line = lineEnd + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Triple DES, ECB with two keys

string encrypt3DESECBBin(string data, string key) {
    return threeKeyEcb(data, key, true);
}

string decrypt3DESECBBin(string data, string key) {
    return threeKeyEcb(data, key, false);
}

string encrypt3DESECBHex(string dataHex, string keyHex) {
    return binToHex(encrypt3DESECBBin(hexToBin(std::move(dataHex)), hexToBin(std::move(keyHex))));
}

string decrypt3DESECBHex(string dataHex, string keyHex) {
    return binToHex(decrypt3DESECBBin(hexToBin(std::move(dataHex)), hexToBin(std::move(keyHex))));
}

// ---------------------------------------------------------------------------------------------
// Single DES

int calculateDESECBBin(string& errorMsg, string& encData, string data, string key, int mode) {
    errorMsg.clear();
    if (data.size() != kBlock) {
        errorMsg = string(kLocDesEcbBin) + ": Param Error: data must be 8 bytes long. data is " +
                   intToString(static_cast<int>(data.size())) + " bytes long.";
        encData.clear();
        return 0;
    }
    if (key.size() != kBlock) {
        errorMsg = string(kLocDesEcbBin) +
                   ": Param Error: key must be 8 bytes long (bin). key is " +
                   intToString(static_cast<int>(key.size())) + " bytes long.";
        encData.clear();
        return 0;
    }
    // Three equal keys make the triple cipher single DES, without the legacy provider.
    string tripled = key + key + key;
    bool ok = cipherBlocks(EVP_des_ede3_ecb(), tripled, nullptr, mode != 0, data, encData);
    wipe(tripled);
    if (!ok) {
        errorMsg = string(kLocDesEcbBin) + ": Error: the DES operation failed.";
        encData.clear();
        return 0;
    }
    return 1;
}

int calculateDESECBHex(string& errorMsg, string& encData, string data, string key, int mode) {
    string bin;
    if (!calculateDESECBBin(errorMsg, bin, hexToBin(std::move(data)), hexToBin(std::move(key)),
                            mode)) {
        errorMsg =
            string(kLocDesEcbHex) + ": Call to method calculateDESECBBin failed.\n" + errorMsg;
        encData.clear();
        return 0;
    }
    encData = binToHex(bin);
    wipe(bin);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Triple DES, CBC with three keys

int encryptDesEde3CbcBin(string& errorMsg, string& encData, string data, string key,
                         string initialVector, int mode) {
    string failure;
    if (data.empty())
        failure = ": Param Error: data.size() is 0, but data must not be void. ";
    else if (data.size() % kBlock != 0)
        failure = ": Param Error: data.size() must be a multiple of 8 bytes. If needed, do some "
                  "padding before you use this method.";
    else if (key.size() != 3 * kBlock)
        failure = ": Param Error: key must be 24 bytes long (bin). key is " +
                  intToString(static_cast<int>(key.size())) + " bytes long";
    else if (initialVector.size() != kBlock)
        failure = ": Param Error: initialVector must be 8bytes long (bin). initialVector.size() "
                  "is " +
                  intToString(static_cast<int>(initialVector.size())) + " bytes long";
    else if (!cipherBlocks(EVP_des_ede3_cbc(), key, &initialVector, mode != 0, data, encData))
        failure = ": Error: the triple-DES operation failed.";
    if (!failure.empty()) {
        errorMsg = kLocCbcBin + failure;
        encData.clear();
        return 0;
    }
    errorMsg.clear();
    return 1;
}

int encryptDesEde3CbcHex(string& errorMsg, string& encData, string data, string key,
                         string initialVector, int mode) {
    string bin;
    if (!encryptDesEde3CbcBin(errorMsg, bin, hexToBin(std::move(data)), hexToBin(std::move(key)),
                              hexToBin(std::move(initialVector)), mode)) {
        errorMsg =
            string(kLocCbcHex) + ": Call to method encryptDesEde3CbcBin failed.\n" + errorMsg;
        encData.clear();
        return 0;
    }
    encData = binToHex(bin);
    wipe(bin);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// MACs

int calculateMac(string& errorMsg, string& mac, string data, string key, string initialVector) {
    data = removeBlanks(data);
    key = removeBlanks(key);
    initialVector = removeBlanks(initialVector);
    auto fail = [&](const string& text) {
        errorMsg = text;
        mac.clear();
        return 0;
    };
    if (data.size() % (2 * kBlock) != 0)
        return fail(string(kLocMac) + ": Param data must be a multiple of 8 bytes .");
    if (key.size() != 2 * kBlock)
        return fail(string(kLocMac) + ": Param key must be 8 bytes = 16 characters long. It is " +
                    intToString(static_cast<int>(key.size())) + " characters long");
    if (initialVector.size() != 2 * kBlock)
        return fail(string(kLocMac) +
                    ": Param initialVector must be 8 bytes = 16 characters long. It is " +
                    intToString(static_cast<int>(initialVector.size())) + " characters long");
    try {
        const string blocks = hexToBin(std::move(data));
        const string desKey = hexToBin(key);
        string chain = hexToBin(initialVector);
        for (std::size_t pos = 0; pos < blocks.size(); pos += kBlock) {
            for (std::size_t i = 0; i < kBlock; ++i)
                chain[i] = static_cast<char>(chain[i] ^ blocks[pos + i]);
            string step;
            string stepError;
            if (!calculateDESECBBin(stepError, step, chain, desKey, 1))
                return fail(string(kLocMac) +
                            ": Call to method calculateDESECBBin failed with the following error" +
                            stepError);
            chain = step;
        }
        mac = binToHex(chain);
    } catch (...) {
        return fail(string(kLocMac) +
                    ": An exception occurred while calling method calculateDESECBBin.");
    }
    return 1;
}

int calculateMac3(string& errorMsg, string& mac3, string data, string key, string initialVector) {
    auto fail = [&](const string& text) {
        errorMsg = string(kLocMac3) + text;
        mac3.clear();
        return 0;
    };
    if (key.size() != 6 * kBlock)
        return fail(": Param key must be 24 bytes long (in hex).");
    const string k1 = key.substr(0, 16);
    const string k2 = key.substr(16, 16);
    const string k3 = key.substr(32, 16);
    string m;
    string callee;
    if (!calculateMac(callee, m, data, k1, initialVector))
        return fail(": Call to method calculateMAC failed with the following error:   " + callee);
    string t;
    if (!calculateDESECBHex(callee, t, m, k2, 0))
        return fail(": Call to method calculateDESECBHex (decrypt mode) failed with the following "
                    "error:   " +
                    callee);
    if (!calculateDESECBHex(callee, mac3, t, k3, 1))
        return fail(": Call to method calculateDESECBHex (encrypt mode) failed with the following "
                    "error:   " +
                    callee);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Paddings

int addANSIPadding(string& out, string in, int blockLength) {
    in = removeBlanks(in);
    if (in.size() % 2 != 0 || blockLength <= 0) {
        out.clear();
        return 0;
    }
    const auto block = static_cast<std::size_t>(blockLength);
    std::size_t bytes = in.size() / 2;
    std::size_t missing = (block - bytes % block) % block;
    in.append(2 * missing, '0');
    out = std::move(in);
    return 1;
}

int addISOPadding(string& out, string in, int blockLength) {
    if (!addANSIPadding(out, removeBlanks(in) + "80", blockLength)) {
        out.clear();
        return 0;
    }
    return 1;
}

int removeISOPadding(string& out, string in) {
    in = removeBlanks(in);
    // Only zero bytes may follow the marker byte, and it must sit on a byte boundary; anything
    // else is not this padding, and cutting at some inner "80" would lose data silently.
    std::size_t end = in.size();
    if (end % 2 == 0) {
        while (end >= 2 && in.compare(end - 2, 2, "00") == 0)
            end -= 2;
        if (end >= 2 && in.compare(end - 2, 2, "80") == 0) {
            out = in.substr(0, end - 2);
            return 1;
        }
    }
    out.clear();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Random-prefix encryption

int encryptWithRandomPrefix(string& out, string data, string keyHex, string ivHex) {
    string plain(kBlock, '\0');
    if (getrandom(plain.data(), kBlock, 0) != static_cast<ssize_t>(kBlock))
        return 0;
    plain += data;
    plain.append((kBlock - plain.size() % kBlock) % kBlock, '\0');
    string key = hexToBin(keyHex);
    string errorMsg;
    int ok = encryptDesEde3CbcBin(errorMsg, out, plain, key, hexToBin(ivHex), 1);
    wipe(plain);
    wipe(data);
    wipe(key);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// SHA-1 and raw RSA

string calculateSHA1Hex(string dataHex) {
    // The data signed is a user's document.
    string data = hexToBin(std::move(dataHex));
    const TWipeGuard wipeData(data);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return string();
    return binToHex(string(reinterpret_cast<const char*>(digest), length));
}

string calculateRSAHex(string data, string mod, string exp, int paddingMode) {
    // The failure line names the oldest queued error: start from an empty queue so that it
    // belongs to this call.
    ERR_clear_error();
    string block = hexToBin(data);
    const std::size_t k = hexToBin(mod).size();
    string result;
    bool ok = false;
    BnPtr n = bnFromHex(mod);
    BnPtr e = n ? bnFromHex(exp) : nullptr;
    if (n && e) {
        BN_set_flags(e.get(), BN_FLG_CONSTTIME);
        if (paddingMode == 0 || paddingMode == RSA_NO_PADDING) {
            ok = modExp(block, n.get(), e.get(), k, result);
        } else if (paddingMode == RSA_PKCS1_PADDING) {
            // Block type 1: 00 01, at least eight FF bytes, 00, then the data.
            if (k < 11 || block.size() > k - 11) {
                ERR_raise(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
            } else {
                string padded = string("\x00\x01", 2) + string(k - 3 - block.size(), '\xFF') +
                                string(1, '\0') + block;
                ok = modExp(padded, n.get(), e.get(), k, result);
                wipe(padded);
            }
        } else {
            ERR_raise(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
        }
    }
    wipe(block);
    if (!ok) {
        reportRsaFailure();
        wipe(result);
        return string();
    }
    string hex = binToHex(result);
    wipe(result);
    return hex;
}

int verifyRSASignature(string data, string sign, string mod, string exp) {
    const string signBytes = hexToBin(sign);
    const std::size_t k = hexToBin(mod).size();
    if (signBytes.empty() || signBytes.size() != k)
        return 0;
    const string expected = hexToBin(data);
    // Nothing to compare is no proof of a signature.
    if (expected.empty() || expected.size() > k)
        return 0;
    const string r = hexToBin(calculateRSAHex(sign, mod, exp, 0));
    if (r.size() != k)
        return 0;
    // The whole block is judged: comparing only its tail lets a small public exponent be
    // forged from the hash alone. Accepted are the CA's leading-zero form and the type 1 block
    // with or without the SHA-1 digest info.
    static const char kSha1DigestInfo[] =
        "\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14";
    const string digestInfo(kSha1DigestInfo, sizeof kSha1DigestInfo - 1);
    auto matches = [&r](const string& candidate) {
        return candidate.size() == r.size() &&
               CRYPTO_memcmp(candidate.data(), r.data(), r.size()) == 0;
    };
    auto typeOneBlock = [k](const string& payload) {
        constexpr std::size_t minFill = 8;
        if (k < 3 + minFill || payload.size() > k - 3 - minFill)
            return string();
        return string("\x00\x01", 2) + string(k - 3 - payload.size(), '\xFF') + string(1, '\0') +
               payload;
    };
    int ok = 0;
    ok |= matches(string(k - expected.size(), '\0') + expected) ? 1 : 0;
    ok |= matches(typeOneBlock(expected)) ? 1 : 0;
    if (expected.size() == 20)
        ok |= matches(typeOneBlock(digestInfo + expected)) ? 1 : 0;
    return ok;
}

int encryptRSATransfer(string& outBuffer, string inBuffer, string mod, string exp) {
    outBuffer.clear();
    if (mod.empty() || exp.empty() || inBuffer.empty())
        return 0;
    const int k = static_cast<int>(mod.size() / 2);
    string padded;
    if (!addISOPadding(padded, inBuffer, k - 1))
        return 0;
    const std::size_t piece = 2 * static_cast<std::size_t>(k - 1);
    string out;
    for (std::size_t pos = 0; pos < padded.size(); pos += piece) {
        string r = calculateRSAHex("80" + padded.substr(pos, piece), mod, exp, 0);
        if (r.empty()) {
            wipe(padded);
            return 0;
        }
        out += r;
    }
    wipe(padded);
    outBuffer = std::move(out);
    return 1;
}

int decryptRSATransfer(string& outBuffer, string inBuffer, string mod, string exp) {
    outBuffer.clear();
    const std::size_t m = mod.size();
    // An empty modulus would never advance through inBuffer.
    if (m == 0 || inBuffer.size() < m)
        return 0;
    string acc;
    for (std::size_t pos = 0; pos < inBuffer.size(); pos += m) {
        string r = calculateRSAHex(inBuffer.substr(pos, m), mod, exp, 0);
        if (r.empty()) {
            wipe(acc);
            return 0;
        }
        acc.append(r, 2, string::npos);
        wipe(r);
    }
    int ok = removeISOPadding(outBuffer, acc);
    wipe(acc);
    return ok;
}
