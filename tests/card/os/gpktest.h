// What the GPK command-set tests share: the openssl command as the independent crypto oracle,
// an RSA key made by it, and a simulated GPK card with the files the card profiles use.
#pragma once

#include "../cardtest.h"
#include "pxtoolbox.h"
#include "simcardbuilder.h"
#include "simdevice.h"
#include "simgpkpersonality.h"
#include "simhex.h"
#include "tgpk16000.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace gpktest {

namespace fs = std::filesystem;

// A private folder for the openssl command's files, removed afterwards.
class OpenSsl {
public:
    OpenSsl() {
        std::string pattern = (fs::temp_directory_path() / "gpktestXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~OpenSsl() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    OpenSsl(const OpenSsl&) = delete;
    OpenSsl& operator=(const OpenSsl&) = delete;

    std::string path(const std::string& name) const { return (dir / name).string(); }

    void writeHex(const std::string& name, const std::string& hex) const {
        std::ofstream(path(name), std::ios::binary) << simhex::toBytes(hex);
    }
    std::string readHex(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return simhex::toHex(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    // Standard output of the command; a test failure when it does not exit with 0.
    static std::string run(const std::string& command, int* status = nullptr) {
        FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "popen failed: " << command;
            return std::string();
        }
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        const int rc = pclose(pipe);
        if (status != nullptr)
            *status = rc;
        else
            EXPECT_EQ(rc, 0) << command;
        return out;
    }

    // Two-key triple DES without padding, ECB, or CBC when an IV is given; hex in and out.
    std::string des(const std::string& keyHex, const std::string& dataHex, bool decrypt = false,
                    const std::string& ivHex = "") const {
        writeHex("des.in", dataHex);
        run(std::string("openssl enc ") + (ivHex.empty() ? "-des-ede-ecb" : "-des-ede-cbc") +
            (decrypt ? " -d" : "") + " -nopad -K " + keyHex +
            (ivHex.empty() ? "" : " -iv " + ivHex) + " -in " + path("des.in") + " -out " +
            path("des.out"));
        return readHex("des.out");
    }

    // The card's key derivation: data under K1 K2, then under K2 K1.
    std::string derive(const std::string& keyHex, const std::string& dataHex) const {
        return des(keyHex, dataHex) + des(keyHex.substr(16) + keyHex.substr(0, 16), dataHex);
    }

    // The 8-byte MAC: CBC from a zero IV over the data padded with zero bytes to whole blocks.
    std::string mac(const std::string& keyHex, std::string dataHex) const {
        while (dataHex.size() % 16 != 0)
            dataHex += "00";
        const std::string chained = des(keyHex, dataHex, false, "0000000000000000");
        return chained.substr(chained.size() - 16);
    }

    std::string sha1(const std::string& dataHex) const {
        writeHex("sha.in", dataHex);
        return toUpper(run("openssl dgst -sha1 -r " + path("sha.in")).substr(0, 40));
    }

    // The modulus of a DER private key, most significant byte first.
    std::string modulusOfDer(const std::string& derHex) const {
        writeHex("key.der", derHex);
        const std::string out =
            run("openssl rsa -inform DER -in " + path("key.der") + " -noout -modulus");
        return out.substr(out.find('=') + 1, 256);
    }

    // 1 when signatureHex (most significant byte first) is the SHA-1 PKCS #1 v1.5 signature of
    // the message under the public half of the DER private key.
    bool verifies(const std::string& derHex, const std::string& messageHex,
                  const std::string& signatureHex) const {
        writeHex("verify.der", derHex);
        writeHex("verify.msg", messageHex);
        writeHex("verify.sig", signatureHex);
        run("openssl pkey -inform DER -in " + path("verify.der") + " -pubout -out " +
            path("verify.pub"));
        int status = 0;
        const std::string out =
            run("openssl dgst -sha1 -verify " + path("verify.pub") + " -signature " +
                    path("verify.sig") + " " + path("verify.msg"),
                &status);
        return status == 0 && out.find("Verified OK") != std::string::npos;
    }

    // The same check with a public key given as modulus and exponent (hex, most significant
    // byte first), as a card hands them out.
    bool verifiesWithPublicKey(const std::string& modulusHex, const std::string& exponentHex,
                               const std::string& messageHex,
                               const std::string& signatureHex) const {
        std::ofstream(path("pub.conf"))
            << "asn1=SEQUENCE:info\n[info]\nalgorithm=SEQUENCE:alg\n"
               "key=BITWRAP,SEQUENCE:rsa\n[alg]\nalgorithm=OID:rsaEncryption\n"
               "parameter=NULL\n[rsa]\nn=INTEGER:0x"
            << modulusHex << "\ne=INTEGER:0x" << exponentHex << "\n";
        run("openssl asn1parse -genconf " + path("pub.conf") + " -noout -out " + path("pub.der"));
        writeHex("pub.msg", messageHex);
        writeHex("pub.sig", signatureHex);
        int status = 0;
        const std::string out =
            run("openssl dgst -sha1 -verify " + path("pub.der") + " -keyform DER -signature " +
                    path("pub.sig") + " " + path("pub.msg"),
                &status);
        return status == 0 && out.find("Verified OK") != std::string::npos;
    }

    // A fresh 1024-bit RSA private key as DER hex.
    std::string newRsaKey() const {
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -outform DER -out " +
            path("new.der"));
        return readHex("new.der");
    }

private:
    fs::path dir;
};

// One key for the whole test program: generating one per test would cost more than the tests.
inline const std::string& signingKeyDer() {
    static const std::string der = OpenSsl().newRsaKey();
    return der;
}

inline const std::string& signingModulus() {
    static const std::string modulus = OpenSsl().modulusOfDer(signingKeyDer());
    return modulus;
}

const std::string kCardKey = "404142434445464748494A4B4C4D4E4F";
const std::string kPin = "3132333435363738";         // the PIN 12345678 as the card stores it
const std::string kUnblockCode = "3837363534333231"; // unblocks the PIN (code 2)
const std::string kHolderCode = "1122334455667788";  // a code that only plain VERIFY presents
const std::string kSerial = "0102030405060708";

inline std::string countingHex(int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += intToHexPadded(i % 256, 1);
    return out;
}

inline std::string reversedHex(const std::string& hex) {
    return swapByteOrder(hex);
}

// The PIN (code 0) is unblocked by code 2.
inline SimGpkPersonality::Options
gpkOptions(SimGpkPersonality::KeyGeneration keyGeneration = SimGpkPersonality::KeyGeneration::None,
           int notReadyPolls = 0) {
    SimGpkPersonality::Options o;
    o.keyGeneration = keyGeneration;
    o.notReadyPolls = notReadyPolls;
    o.unblockingCodes = {{0, 2}};
    return o;
}

// The card the profiles see: key file 3F11 with the secure-messaging key, the serial number
// in 0100/0101, and in DF 4000 the transaction flag, the RSA key files 4002 and 4003, a
// 600-byte data file and a ticket file.
inline std::unique_ptr<SimCard> gpkCard(SimGpkPersonality::Options options = gpkOptions()) {
    return SimCardBuilder()
        .atr("3B 02 14 50")
        .personality(std::make_unique<SimGpkPersonality>(std::move(options)))
        .randomSeed(7)
        .code(0, kPin, 3)
        .code(1, kHolderCode, 3)
        .code(2, kUnblockCode, 2)
        .keyFile("3F00/3F11", {{0, kCardKey}})
        .df("3F00/0100")
        .transparent("3F00/0100/0101", kSerial)
        .df("3F00/4000")
        .transparent("3F00/4000/4001", "0001")
        .keyFile("3F00/4000/4002", {{0, signingKeyDer()}},
                 {"00", "00" + reversedHex(signingModulus()), "00010001"},
                 SimAccessRules().use(SimAccess::afterCode(0)))
        .keyFile("3F00/4000/4003", {}, {}, SimAccessRules().update(SimAccess::afterCode(0)))
        .transparent("3F00/4000/4004", countingHex(600))
        .transparent("3F00/4000/4005", std::string(2 * 200, '0'))
        .build();
}

// A GPK card in the simulated reader, opened by a command set of type Card.
template <class Card> struct Bench {
    std::unique_ptr<SimCard> card;
    SimDevice device;
    Card gpk{&device, 0};

    explicit Bench(SimGpkPersonality::Options options = gpkOptions())
        : card(gpkCard(std::move(options))) {
        device.insertCard(*card);
        EXPECT_EQ(gpk.open(), 1);
    }
    // Selects the files of a path quietly ("" for the MF) and forgets the exchange.
    void at(const std::string& path) {
        std::string answer;
        gpk.sendAPDU(answer, "00A4000C023F00");
        for (std::size_t start = 0; start < path.size(); start += 5)
            gpk.sendAPDU(answer, "00A4000C02" + path.substr(start, 4));
        device.log().clear();
    }
    // Agrees a session key on key 0 of 3F11 and forgets the exchange.
    void activate(const std::string& random = Card::defaultTerminalRandom) {
        at("");
        EXPECT_EQ(gpk.activateSecMesState("3F11", kCardKey, 0, 0, random), 1);
        device.log().clear();
    }
    std::vector<std::string> sent() { return device.log().commands(); }
    std::string body(const std::string& path) { return simhex::toHex(card->file(path)->body()); }
};

// What a card profile does to sign with a new key on a GPK16000: the PIN, a key pair generated
// into 4002 with the public key kept on the card, the modulus read back from its record, and a
// signature of a hash made by the host.
struct NewKeySignature {
    std::string modulus;
    std::string exponent;
    std::string recordModulus;
    std::string signature;
};

inline NewKeySignature signWithNewKey(TGPK16000& gpk, const std::string& hashHex) {
    NewKeySignature out;
    EXPECT_EQ(gpk.verifyCode(0, kPin, 0), 1);
    EXPECT_EQ(gpk.select("3F00", 0, 0), 1);
    EXPECT_EQ(gpk.select("4000", 1, 0), 1);
    EXPECT_EQ(gpk.createPrivateKeyFile(out.modulus, out.exponent, "4002", 1, 128, 25), 1);
    EXPECT_EQ(gpk.select("4002", 2, 0), 1);
    std::string record;
    EXPECT_EQ(gpk.readRecord(record, 2, 129, false), 1);
    out.recordModulus = swapByteOrder(record.substr(std::min<std::size_t>(2, record.size())));
    EXPECT_EQ(gpk.rsaSign(out.signature, "4002", hashHex, 128, 0, 0), 1);
    return out;
}

// The commands of signWithNewKey.
inline std::vector<std::string> newKeySignatureCommands(const std::string& hashHex) {
    return {"00200000083132333435363738",
            "00A40000023F00",
            "00A40100024000",
            "80D2821182",
            "00A40200024002",
            "00B2020481",
            "80A60212",
            "80EA000014" + swapByteOrder(hashHex),
            "8086000080"};
}

} // namespace gpktest
