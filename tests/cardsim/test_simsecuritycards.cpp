// Card-side rules of the simulated M4 and M3 cards that the command sets never provoke:
// challenges that expire, malformed secured commands, the size limit of READ BINARY, the
// public-key records and the security environment.
#include "../card/openssloracle.h"
#include "simcardbuilder.h"
#include "simcardtext.h"
#include "simhex.h"
#include "simm3personality.h"
#include "simm4personality.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The card gets this key in its key file and the oracle computes the expected MACs with it, so
// both sides must use this one constant.
const std::string kMacKey = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
// Differs from kMacKey, so a card that mixed up the two keys would fail the tests.
const std::string kCipherKey = "1032547698BADCFEEFCDAB89674523015A5A5A5AA5A5A5A5";

// Generated on the first call and then kept, so the key placed on a card and the modulus expected
// from it belong together. The reference stays valid for the whole run.
const std::string& rsaKey() {
    static const std::string key = oracle::newRsaKey(1024);
    return key;
}

std::string send(SimCard& card, const std::string& command) {
    return simhex::toHex(card.transmit(simhex::toBytes(command)));
}

// Returns the card already powered on. 0101 holds 300 bytes, and the RSA key has number 20 (hex)
// in key file 4002.
std::unique_ptr<SimCard> m4Card() {
    auto card = SimCardBuilder()
                    .personality(std::make_unique<SimM4Personality>())
                    .code(1, "3132333431323334", 3)
                    .keyFile("3F00/0010", {{SimM4Personality::macKey, kMacKey},
                                           {SimM4Personality::cipherKey, kCipherKey}})
                    .transparent("3F00/0101", std::string(600, 'A'))
                    .keyFile("3F00/4002", {{0x20, rsaKey()}})
                    .build();
    card->powerOn();
    return card;
}

// SIG form of UPDATE BINARY 00 D6 00 00 02 0102 over `challenge`, MAC from the oracle.
std::string sigUpdate(const std::string& challenge) {
    // The MAC runs over whole blocks of eight bytes: the challenge if there is one, the header 0C
    // D6 00 00 filled up with 80 00 00 00, and the data object 81 02 01 02 filled up the same way.
    const std::string mac = oracle::retailMac(
        kMacKey, "0000000000000000", challenge + "0CD6000080000000" + "81020102" + "80000000");
    // Lc 0E is 14: four bytes for object 81, two for the head of object 8E and eight for the MAC.
    return "0CD600000E810201028E08" + mac;
}

TEST(SimM4Card, SecuredCommandsItRefuses) {
    // Selects the file first and fetches the challenge last, because any command in between would
    // use the challenge up. Cuts off the status word and returns the eight bytes as 16 digits.
    auto challenged = [](SimCard& card) {
        send(card, "00A4000C020101");
        const std::string answer = send(card, "0084000008");
        return answer.substr(0, 16);
    };
    struct Row {
        const char* name;
        // Sends what the row needs beforehand and returns the final command unsent, so that the
        // loop can compare its status.
        std::function<std::string(SimCard&)> command;
        const char* status;
    } rows[] = {
        {"the MAC over the challenge", [&](SimCard& c) { return sigUpdate(challenged(c)); },
         "9000"},
        {"a challenge is good for the next command only",
         [&](SimCard& c) {
             const std::string challenge = challenged(c);
             // A harmless SELECT is enough to make the challenge expire.
             send(c, "00A4000C020101");
             return sigUpdate(challenge);
         },
         "6988"},
        {"a MAC over no challenge once one was fetched",
         [&](SimCard& c) {
             // The challenge is fetched but left out of the MAC, and the card must notice.
             challenged(c);
             return sigUpdate("");
         },
         "6988"},
        {"data object 8E missing",
         [&](SimCard& c) { return sigUpdate(challenged(c)).substr(0, 8) + "0481020102"; }, "6988"},
        {"unknown tag", [](SimCard&) { return std::string("0CD60000048F020102"); }, "6988"},
        {"ENC cryptogram that is no whole block",
         [](SimCard&) { return std::string("0C2000810786050112345678"); }, "6988"},
        {"ENC without ISO padding",
         [](SimCard&) {
             // One encrypted block that holds the bare code. Decryption works, but the padding
             // that starts with 80 is missing.
             return "0C2000810B860901" +
                    oracle::tripleDesCbc(kCipherKey, "0000000000000000", "3132333431323334");
         },
         "6988"},
        {"ENC with its padding",
         [](SimCard&) {
             // The code fills its block, so the padding takes a block of its own. Lc 13 is 19: the
             // three bytes 86 11 01 and 16 bytes of cryptogram.
             return "0C20008113861101" + oracle::tripleDesCbc(kCipherKey, "0000000000000000",
                                                              "31323334313233348000000000000000");
         },
         "9000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = m4Card();
        // Built before it is sent, since building may itself send commands to the same card.
        const std::string command = row.command(*card);
        EXPECT_EQ(send(*card, command), row.status);
    }
}

// This card has no key file, so both secured commands end in 6A88, whatever MAC or cryptogram they
// carry.
TEST(SimM4Card, MissingKeysAndLimits) {
    auto card = SimCardBuilder()
                    .personality(std::make_unique<SimM4Personality>())
                    .transparent("3F00/0101", std::string(600, '1'))
                    .build();
    card->powerOn();
    EXPECT_EQ(send(*card, "0CD600000E810201028E080000000000000000"), "6A88");
    EXPECT_EQ(send(*card, "0C20008113861101" + std::string(32, '0')), "6A88");
    send(*card, "00A4000C020101");
    // FC is 252, the most one READ BINARY gives. The file has 300 bytes, so the refusals that
    // follow come from this limit and not from the end of the file.
    EXPECT_EQ(send(*card, "00B00000FC").size(), 2u * 252 + 4);
    EXPECT_EQ(send(*card, "00B00000FD"), "6700");
    // Le 00 stands for 256 and is over the limit too; it does not mean "as much as possible" here.
    EXPECT_EQ(send(*card, "00B0000000"), "6700");
    EXPECT_EQ(send(*card, "0084000000"), "6700");
}

TEST(SimM4Card, KeyFileShowsThePublicKey) {
    auto card = m4Card();
    send(*card, "00A4000C024002");
    // Le 84 is 132: the four bytes 81 82 00 80 and the 128 bytes of the modulus.
    const std::string record1 = send(*card, "00B2010484");
    EXPECT_EQ(record1, "81820080" + oracle::modulusOf(rsaKey()) + "9000");
    // The exponent 01 00 01 is filled up on the left with 17 zero bytes to 20; with the four bytes
    // before it that makes 24, or 18 in hex.
    EXPECT_EQ(send(*card, "00B2020418"), "82820014" + std::string(34, '0') + "010001" + "9000");
}

TEST(SimM4Card, RestoringAnEnvironmentDropsTheKey) {
    auto card = m4Card();
    // Asks for a signature over 20 bytes; Le 80 expects the 128 bytes of a 1024-bit key.
    const std::string pso = "002A9E9A14" + std::string(40, 'A') + "80";
    EXPECT_EQ(send(*card, pso), "6985");
    EXPECT_EQ(send(*card, "002201B6038301FF"), "6A88");
    // Lc says three bytes but only two follow.
    EXPECT_EQ(send(*card, "002201B6038301"), "6700");
    EXPECT_EQ(send(*card, "002201B6038301"
                          "20"),
              "9000");
    EXPECT_EQ(send(*card, pso).size(), 2u * 128 + 4);
    // Restoring succeeds but forgets the key chosen above, so the same signature command fails
    // again as it did at the start.
    EXPECT_EQ(send(*card, "00220330"), "9000");
    EXPECT_EQ(send(*card, pso), "6985");
}

TEST(SimM3Card, ExternalAuthenticateChecksTheResponse) {
    const std::string terminal = oracle::newRsaKey(1024);
    // The card holds only the terminal's public key, under decimal 20, which is 14 in hex. P2 94
    // names that key and P2 95 the next number, which is not there.
    auto card = SimCardBuilder()
                    .personality(std::make_unique<SimM3Personality>())
                    .keyFile("3F00/0015", {{20, oracle::publicKeyOf(terminal)}})
                    .build();
    card->powerOn();
    const std::string modulus = oracle::modulusOf(terminal);
    std::string challenge = send(*card, "0084000010").substr(0, 32);
    // A response at or above the modulus is refused like a wrong one.
    EXPECT_EQ(send(*card, "0082009480" + modulus), "6300");
    challenge = send(*card, "0084000010").substr(0, 32);
    // 112 zero bytes and the 16 of the challenge fill the 128 bytes of the modulus before the
    // private key is applied.
    const std::string response = oracle::rawPrivate(terminal, std::string(224, '0') + challenge);
    EXPECT_EQ(send(*card, "0082009580" + response), "6A88");
    challenge = send(*card, "0084000010").substr(0, 32);
    // One byte short: 7F is 127, and the first byte of the response is dropped to match.
    EXPECT_EQ(send(*card, "008200947F" + response.substr(2)), "6700");
    challenge = send(*card, "0084000010").substr(0, 32);
    EXPECT_EQ(
        send(*card, "0082009480" + oracle::rawPrivate(terminal, std::string(224, '0') + challenge)),
        "9000");
}

TEST(SimCardText, SecurityPersonalitiesByName) {
    for (const char* name : {"m4.3", "m4", "m3"}) {
        SCOPED_TRACE(name);
        auto card = SimCardText::build(std::string("personality ") + name + "\n");
        card->powerOn();
        // The plain ISO personality answers 6D00 to this command, so eight bytes and a status word
        // show that the name selected another one.
        EXPECT_EQ(send(*card, "0084000008").size(), 2u * 8 + 4);
    }
}

} // namespace
