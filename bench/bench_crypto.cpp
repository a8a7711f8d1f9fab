// The crypto wrappers against the bare OpenSSL calls they stand on, measured in one run; the
// ratios are printed after the table.
#include "pxcrypto.h"
#include "pxtoolbox.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// A whole number of 8-byte DES blocks (131,072 of them), which the unpadded encryption below
// depends on.
constexpr std::size_t kMiB = 1 << 20;

// Built once on the first call and shared by the benchmarks, which fetch it before their timed
// loops so that filling it is not measured.
const std::string& megabyte() {
    static const std::string data = [] {
        std::string s(kMiB, '\0');
        // As 131 is odd, the product alone would repeat every 256 bytes. The shifted term adds one
        // more every 512 bytes and stretches the period to 128 KiB.
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
        return s;
    }();
    return data;
}

// 48 hex digits give 24 bytes, that is three different 8-byte DES keys, so the cipher does not
// collapse to single DES.
const std::string kKey = hexToBin("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
const std::string kIv = hexToBin("1234567890ABCDEF");

void wrapperDesEde3Cbc(benchmark::State& state) {
    const std::string& data = megabyte();
    std::string err;
    std::string out;
    for (auto _ : state) {
        encryptDesEde3CbcBin(err, out, data, kKey, kIv, 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void evpDesEde3Cbc(benchmark::State& state) {
    const std::string& data = megabyte();
    // EVP_CipherUpdate may write up to one block more than its input, hence the 8 spare bytes.
    std::vector<unsigned char> out(data.size() + 8);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    for (auto _ : state) {
        // Creating the context inside the loop charges the key schedule and the allocation to
        // every iteration, as in a self-contained call.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        int tail = 0;
        EVP_CipherInit_ex2(ctx, EVP_des_ede3_cbc(),
                           reinterpret_cast<const unsigned char*>(kKey.data()),
                           reinterpret_cast<const unsigned char*>(kIv.data()), 1, nullptr);
        // Must follow the init, which selects the cipher. With padding left on, the final call
        // would add a full block and the output would be 1,048,584 bytes instead of 1,048,576.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, in, static_cast<int>(data.size()));
        EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void wrapperSha1Hex(benchmark::State& state) {
    // The text is 2 MiB long, but throughput is counted on the 1 MiB it stands for, so the rate
    // compares directly with evpSha1.
    const std::string hex = binToHex(megabyte());
    for (auto _ : state)
        benchmark::DoNotOptimize(calculateSHA1Hex(hex));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void evpSha1(benchmark::State& state) {
    const std::string& data = megabyte();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The same work as the wrapper's, hex conversions included, to show where its time goes.
void hexConversionsAndEvpSha1(benchmark::State& state) {
    const std::string hex = binToHex(megabyte());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        // Decoded anew in each iteration on purpose: this conversion is part of what is being
        // timed.
        std::string data = hexToBin(hex);
        EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(binToHex(std::string(reinterpret_cast<char*>(md), len)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// One key in two forms: the OpenSSL object for EVP_PKEY_sign, and hex text for the wrapper and the
// bare exponentiation.
struct RsaKey {
    EVP_PKEY* pkey = nullptr;
    std::string modulusHex;
    std::string privateExponentHex;
};

// The null BIGNUM makes OpenSSL allocate one, which this function then owns. It is wiped on
// release because it may hold the private exponent. The name must be an integer parameter the key
// has.
std::string bnParamHex(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    char* hex = BN_bn2hex(bn);
    std::string text(hex);
    OPENSSL_free(hex);
    BN_clear_free(bn);
    return text;
}

// Generated on first use and kept for the whole run, so the RSA benchmarks share one key and
// generation stays outside their loops.
const RsaKey& rsaKey() {
    static const RsaKey key = [] {
        RsaKey k;
        // The function is variadic and reads the RSA size as a size_t, so the cast is needed; a
        // plain int would have the wrong type.
        k.pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
        if (!k.pkey) {
            std::fprintf(stderr, "RSA key generation failed\n");
            std::exit(1);
        }
        k.modulusHex = bnParamHex(k.pkey, OSSL_PKEY_PARAM_RSA_N);
        k.privateExponentHex = bnParamHex(k.pkey, OSSL_PKEY_PARAM_RSA_D);
        return k;
    }();
    return key;
}

// Raw RSA needs a number below the modulus. The block is 256 bytes, as long as the 2048-bit
// modulus, and its first byte would be 0xB9 (1000 * 131 + 1, low byte), which could exceed it.
// Zeroing that byte keeps the value under 2^2040, while the modulus is at least 2^2047.
std::string rsaBlock() {
    std::string block = megabyte().substr(1000, 256);
    block[0] = '\0';
    return block;
}

void wrapperRawRsa(benchmark::State& state) {
    const RsaKey& key = rsaKey();
    const std::string blockHex = binToHex(rsaBlock());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            calculateRSAHex(blockHex, key.modulusHex, key.privateExponentHex, 0));
}

void evpPkeySignNoPadding(benchmark::State& state) {
    const RsaKey& key = rsaKey();
    const std::string block = rsaBlock();
    unsigned char sig[256];
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr);
        // Reset in each iteration, because the call reads it as the buffer's size and overwrites
        // it with the signature's length.
        size_t len = sizeof sig;
        EVP_PKEY_sign_init(ctx);
        // Without padding the input must be exactly as long as the modulus, which rsaBlock
        // provides. The setting is valid only after the sign init.
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
        if (EVP_PKEY_sign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(block.data()),
                          block.size()) != 1)
            state.SkipWithError("EVP_PKEY_sign failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(sig);
    }
}

// The wrapper's own exponentiation without its hex text: the key holds no primes, so there is
// no CRT, unlike EVP_PKEY_sign on a full key.
void bnModExpConstTime(benchmark::State& state) {
    const RsaKey& key = rsaKey();
    const std::string block = rsaBlock();
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    BN_hex2bn(&n, key.modulusHex.c_str());
    BN_hex2bn(&d, key.privateExponentHex.c_str());
    BN_set_flags(d, BN_FLG_CONSTTIME);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* a = BN_bin2bn(reinterpret_cast<const unsigned char*>(block.data()),
                          static_cast<int>(block.size()), nullptr);
    BIGNUM* r = BN_new();
    unsigned char out[256];
    for (auto _ : state) {
        // With no Montgomery context passed in, the function sets one up on each call, so that
        // cost is in the time. The modulus must be odd, as an RSA modulus is.
        BN_mod_exp_mont_consttime(r, a, d, n, ctx, nullptr);
        // Pads on the left to 256 bytes; a result with leading zero bytes would otherwise come out
        // shorter.
        BN_bn2binpad(r, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    BN_free(r);
    BN_free(a);
    BN_CTX_free(ctx);
    BN_clear_free(d);
    BN_free(n);
}

// Records each result so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregates and failed runs are skipped; with repetitions the last one wins. The adjusted
    // time is per iteration in the run's own unit, so dividing by the multiplier gives seconds: 5
    // ms / 1000 = 0.005.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints nothing when either result is absent, for instance when a filter left that benchmark
    // out. The names must match the registered ones exactly, including any suffix that added
    // arguments or a fixed iteration count would bring.
    void printRatio(const std::string& subject, const std::string& reference) const {
        auto s = seconds_.find(subject);
        auto r = seconds_.find(reference);
        if (s == seconds_.end() || r == seconds_.end())
            return;
        std::printf("%-28s / %-30s = %.3f\n", subject.c_str(), reference.c_str(),
                    s->second / r->second);
    }

private:
    std::map<std::string, double> seconds_;
};

} // namespace

// The unit affects only the table, since the reporter converts back to seconds.
BENCHMARK(wrapperDesEde3Cbc)->Unit(benchmark::kMillisecond);
BENCHMARK(evpDesEde3Cbc)->Unit(benchmark::kMillisecond);
BENCHMARK(wrapperSha1Hex)->Unit(benchmark::kMillisecond);
BENCHMARK(evpSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(hexConversionsAndEvpSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(wrapperRawRsa)->Unit(benchmark::kMillisecond);
BENCHMARK(evpPkeySignNoPadding)->Unit(benchmark::kMillisecond);
BENCHMARK(bnModExpConstTime)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (wrapper time / reference time):\n");
    reporter.printRatio("wrapperDesEde3Cbc", "evpDesEde3Cbc");
    reporter.printRatio("wrapperSha1Hex", "evpSha1");
    // Near 1 means that the hex conversions and the hash account for the wrapper's time.
    reporter.printRatio("wrapperSha1Hex", "hexConversionsAndEvpSha1");
    reporter.printRatio("wrapperRawRsa", "evpPkeySignNoPadding");
    reporter.printRatio("wrapperRawRsa", "bnModExpConstTime");
    benchmark::Shutdown();
    return 0;
}
