// The session-id client against the test portal over TLS on loopback, with the simulated
// fixture cards behind the private pcscd. Wire values are checked with the openssl command.
#include "../card/device/pcsctestsupport.h"
#include "../card/openssloracle.h"
#include "acryptocard.h"
#include "almcardsecrets.h"
#include "netfixture.h"
#include "pxcrypto.h"
#include "simcardtext.h"
#include "simtap.h"
#include "tconnection.h"
#include "tcrsessionid1.h"
#include "tcryptocardmanager.h"
#include "tdevicemanager.h"
#include "tsessiondocuments.h"
#include "tshelf.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using CertData = std::map<std::string, std::string>;

// Reads in binary mode, so line ends stay as they are. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture is the file name in CARD_FIXTURES without ".card". The serial is 16 hex digits, 8
// bytes, so it fits exactly one DES block when cardText derives keys from it.
struct Card {
    std::string fixture;
    std::string serial;
};
const Card kM4_3{"m4_3-profile", "4D34330000012345"};
const Card kGpk16000{"gpk16000-profile", "0102030405060708"};

// Two-key triple DES of one block, by the openssl command.
std::string e2(const std::string& key16, const std::string& block) {
    // The key is 32 hex digits. Repeating its first 16 digits gives the 48 digits of K1 K2 K1, the
    // three-key form of two-key triple DES.
    return oracle::cipher("des-ede3", key16 + key16.substr(0, 16), "", block, true);
}

// Replaces every line that starts with the prefix. If none does, the lines come back unchanged and
// no error is raised. Each line of the result ends in a newline, including the last.
std::string replaceLine(const std::string& text, const std::string& prefix,
                        const std::string& line) {
    std::string out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out += (l.rfind(prefix, 0) == 0 ? line : l) + "\n";
    return out;
}

// The fixture card's text. The M4.3 fixture holds codes derived from the test keys; the logon
// goes through the institution's card class, so its PIN, read code and secure-messaging keys
// are derived again from the institution's keys.
std::string cardText(const Card& card) {
    const std::string text = readFile(std::string(CARD_FIXTURES) + "/" + card.fixture + ".card");
    // Only the M4.3 text is rewritten; the other card is used as its file stands.
    if (card.fixture != kM4_3.fixture)
        return text;
    const almsecrets::M4Keys& keys = almsecrets::m4_3;
    const std::string code1 = keys.code1;
    const std::string sn = card.serial;
    // Each half of code1 encrypts the serial number to 8 bytes. The two results together make the
    // 16-byte key under which the PIN block is then encrypted.
    const std::string pinKey = e2(code1.substr(0, 32), sn) + e2(code1.substr(32, 32), sn);
    // A meta key has 96 hex digits, three 16-byte keys. Each one encrypts the serial number, and
    // the three 8-byte results joined form one 24-byte card key.
    auto smKey = [&](const std::string& meta) {
        return e2(meta.substr(0, 32), sn) + e2(meta.substr(32, 32), sn) +
               e2(meta.substr(64, 32), sn);
    };
    // The PIN block is the four PIN digits written twice to fill 8 bytes: "12341234" becomes
    // 3132333431323334. The trailing space in the prefix keeps a line such as "code 10" from
    // matching.
    std::string out =
        replaceLine(text, "code 1 ", "code 1 tries=3 : " + e2(pinKey, oracle::toHex("12341234")));
    out = replaceLine(out, "code 6 ", "code 6 tries=3 : " + e2(keys.code6, sn));
    // Both keys, 0x11 and 0x12, stand on one line of the card text, so they have to be replaced
    // together.
    return replaceLine(out, "keys 3F00/0010 ",
                       "keys 3F00/0010 : 0x11 = " + smKey(keys.meta11) +
                           " | 0x12 = " + smKey(keys.meta12));
}
// cardText encodes this PIN on its own as "12341234". A change here needs the same change there,
// or insert() finds the M4.3 card unusable.
const std::string kPin = "1234";

// The portal of one test: its process, port and wire log.
class Portal {
public:
    // Starts the portal with the host certificate and the portal key, then the caller's options,
    // and returns once the port is known. Throws if no complete line of output comes within 10
    // seconds.
    Portal(const std::string& certs, const std::string& dir, std::vector<std::string> args) {
        // Several portals may run in one test and share its directory. The running number gives
        // each its own log, so value() and message() do not find records of an earlier portal.
        static int count = 0;
        log = dir + "/portal" + std::to_string(++count) + ".log";
        std::vector<std::string> argv{NETTEST_PYTHON, PORTAL_SCRIPT,
                                      "--cert",       certs + "/host.pem",
                                      "--key",        certs + "/host.key",
                                      "--portal-key", PORTAL_KEY,
                                      "--log",        log};
        argv.insert(argv.end(), args.begin(), args.end());
        process = std::make_unique<nettest::ChildProcess>(argv);
        // Waiting for the line end, not just for "PORT ", makes sure that all digits of the port
        // have arrived before they are parsed.
        if (!process->waitForOutput("\n", 10000))
            throw std::runtime_error("portal did not start: " + process->output());
        const std::string& out = process->output();
        port = std::stoi(out.substr(out.find("PORT ") + 5));
    }
    // The log's records in order, each as its raw JSON line.
    std::vector<std::string> records() const {
        // The log is read anew on each call, so records written since the last call are included.
        std::vector<std::string> lines;
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The string value of key in the first record that has it.
    std::string value(const std::string& key) const {
        // Searches the raw text instead of parsing JSON, so the key must be written as "key":
        // "value" with one space. The value ends at the next quotation mark and keeps any JSON
        // escapes. Returns an empty string when no record has the key.
        for (const std::string& line : records()) {
            const std::string tag = "\"" + key + "\": \"";
            const std::size_t at = line.find(tag);
            if (at != std::string::npos) {
                const std::size_t from = at + tag.size();
                return line.substr(from, line.find('"', from) - from);
            }
        }
        return "";
    }
    // The bytes (hex) of the message of step in direction dir.
    std::string message(const std::string& dir, const std::string& step) const {
        // "in" is what the portal received and "out" what it sent. The match needs dir and step
        // next to each other in this order. Returns the first such message, or an empty string if
        // there is none.
        for (const std::string& line : records())
            if (line.find("\"dir\": \"" + dir + "\", \"step\": \"" + step + "\"") !=
                std::string::npos) {
                // The tag "hex": " is 8 characters long, so the position is that of the first hex
                // digit.
                const std::size_t at = line.find("\"hex\": \"") + 8;
                return oracle::toBytes(line.substr(at, line.find('"', at) - at));
            }
        return "";
    }

    std::unique_ptr<nettest::ChildProcess> process;
    int port = 0;
    std::string log;
};

// The public keys of a fixture card's key files, written as PEM files for the portal.
std::vector<std::string> cardKeyArgs(const Card& card, const std::string& dir) {
    // Builds one "--card serial=file" pair for each private key in the card text. A card with
    // several keys gives several pairs with the same serial.
    std::vector<std::string> args;
    std::istringstream in(readFile(std::string(CARD_FIXTURES) + "/" + card.fixture + ".card"));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("keys 3F00/4000/", 0) != 0)
            continue;
        // 3082 starts a DER sequence with a two-byte length, the form of the stored private keys.
        // Lines of the key folder without one are passed over.
        const std::size_t at = line.find("= 3082");
        if (at == std::string::npos)
            continue;
        // Skips "= " so that the text starts at 3082. The key then runs to the first character
        // that is not a hex digit, or to the end of the line.
        const std::string rest = line.substr(at + 2);
        const std::string der = rest.substr(0, rest.find_first_not_of("0123456789ABCDEFabcdef"));
        // Numbering starts at 0 on each call, so a call for another card in the same directory
        // overwrites the files of the earlier one.
        const std::string pem = dir + "/card" + std::to_string(n++) + ".pem";
        oracle::Scratch s;
        oracle::mustRun({"pkey", "-inform", "DER", "-in", s.write("key", oracle::toBytes(der)),
                         "-pubout", "-out", pem},
                        s.path("log"));
        args.insert(args.end(), {"--card", card.serial + "=" + pem});
    }
    return args;
}

// The public-key operation without padding (block ^ e mod n) with the portal key.
std::string rawPortalPublic(const std::string& blockBytes) {
    oracle::Scratch s;
    // The key file holds the private key, from which openssl takes the public part. Without
    // padding the input must be exactly as long as the modulus, 256 bytes here.
    oracle::mustRun({"pkeyutl", "-encrypt", "-inkey", PORTAL_KEY, "-pkeyopt",
                     "rsa_padding_mode:none", "-in", s.write("in", blockBytes), "-out",
                     s.path("out")},
                    s.path("log"));
    return s.read("out");
}

// The inverse of rawPortalPublic, block ^ d mod n. It opens what the client encrypted for the
// portal, and the padding stays in the result for the test to check.
std::string rawPortalPrivate(const std::string& blockBytes) {
    oracle::Scratch s;
    oracle::mustRun({"pkeyutl", "-decrypt", "-inkey", PORTAL_KEY, "-pkeyopt",
                     "rsa_padding_mode:none", "-in", s.write("in", blockBytes), "-out",
                     s.path("out")},
                    s.path("log"));
    return s.read("out");
}

// Two-key triple DES in ECB mode, decrypting, by openssl's des-ede.
std::string desEdeDecrypt(const std::string& key16Hex, const std::string& bytes) {
    oracle::Scratch s;
    // With -nopad, openssl leaves the end of the data alone, so the input must be a multiple of 8
    // bytes and any filler stays in the result.
    oracle::mustRun({"enc", "-d", "-des-ede", "-nopad", "-K", key16Hex, "-in", s.write("in", bytes),
                     "-out", s.path("out")},
                    s.path("log"));
    return s.read("out");
}

// Takes what follows the first blank line. The message must have one, even when the body is empty.
std::string bodyOf(const std::string& message) {
    return message.substr(message.find("\r\n\r\n") + 4);
}

// What one call of logon() left behind. The result starts at -1, which neither success (1) nor
// failure (0) uses.
struct Outcome {
    int result = -1;
    std::string response;
    std::string sessionKey;
    CertData certData;
    LastError last;
};

// Runs logons with a simulated card in reader 0. A test first calls insert() or insertAny(), then
// starts a portal() that knows the card's public keys, then calls logon() as often as it needs.
// Tests of finishSession leave out the card.
class LogonTest : public NetTest {
protected:
    void SetUp() override {
        installClientFiles();
        // A card of an earlier test may still be on its way out.
        ASSERT_TRUE(waitForCard(reader0, false));
    }

    // Inserts the card into reader 0; false (and a skip) when this build cannot make its class.
    bool insert(const Card& card) {
        // Replacing sim destroys the card that an earlier tap still points to. Before a second
        // insert, callers therefore reset the bridge and wait until the reader is empty.
        sim = SimCardText::build(cardText(card));
        tap = std::make_unique<SimTap>(sim.get());
        bridge = std::make_unique<VpcdBridge>(*tap, vpcdPort(0));
        // A card that does not show up in the reader is a fault of the test setup and fails the
        // test. A card that no class accepts only returns false, so that the caller can skip.
        if (!bridge->insert() || !waitForCard(reader0, true)) {
            ADD_FAILURE() << "card not inserted";
            return false;
        }
        // The card counts only when this build's class for it opens it and takes its PIN: the
        // fixture cards hold the test keys, which a site's card classes need not share.
        TDeviceManager devices;
        TCryptoCardManager cards;
        ADevice* device = nullptr;
        ACryptoCard* object = nullptr;
        bool usable = devices.openDevice(&device, reader0) == 1 &&
                      cards.openCryptoCard(&object, device, 0) == 1 && object != nullptr;
        if (usable) {
            int known = 0;
            int tries = 0;
            usable = object->open() == 1 && object->verifyPIN(known, tries, kPin, "") == 1;
            object->close();
        }
        // The card object was opened on the device, so it is closed first. Both are given back
        // before the logon under test opens the reader itself.
        if (object != nullptr)
            cards.closeCryptoCard(&object);
        TDeviceManager::closeDevice(&device);
        return usable;
    }

    // The first fixture card that this build's card classes take, inserted; null when none.
    const Card* insertAny() {
        // Tries M4.3 first. A refused card is taken out before the next goes in, and if it does
        // not leave the reader the search ends with null. The pointer returned is to a constant,
        // so it stays valid.
        for (const Card* card : {&kM4_3, &kGpk16000}) {
            if (insert(*card))
                return card;
            bridge.reset();
            if (!waitForCard(reader0, false))
                return nullptr;
        }
        return nullptr;
    }

    // The card's key options come first, then those of the test.
    Portal portal(const Card& card, std::vector<std::string> args) {
        std::vector<std::string> all = cardKeyArgs(card, workDir.path());
        all.insert(all.end(), args.begin(), args.end());
        return Portal(certs, workDir.path(), all);
    }

    // Runs one complete logon with its own connection and client, so no error entry carries over
    // from an earlier call. Several calls may share a portal and a card, and the card keeps its
    // state between them, such as the PIN tries left.
    Outcome logon(Portal& p, const std::string& pin, TShelf* shelfIn = nullptr,
                  bool nameReader = true) {
        TConnection conn;
        // ASSERT_EQ is not possible in a function that returns a value. After a failed connect the
        // logon still runs and its result is returned.
        EXPECT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
        TShelf ownShelf;
        // The reader name is also written into a shelf passed by the caller, which keeps it after
        // the call.
        TShelf& shelf = shelfIn != nullptr ? *shelfIn : ownShelf;
        if (nameReader)
            shelf.setEntry("config.smartcard.ReaderName", reader0, 1);
        TCRSessionID1 client;
        Outcome o;
        o.result =
            client.doChallengeResponse(o.response, o.sessionKey, o.certData, &conn, &shelf, pin);
        o.last = lastErrorOf(client);
        return o;
    }

    // The bridge refers to the tap and the tap to the card. Members are destroyed in reverse
    // order, so each goes before the one it uses.
    std::unique_ptr<SimCard> sim;
    std::unique_ptr<SimTap> tap;
    std::unique_ptr<VpcdBridge> bridge;
};

// A macro, because GTEST_SKIP returns from the function it stands in and so must be expanded in
// the test body. Inside a loop it ends the whole test, not just the round.
#define INSERT_OR_SKIP(card)                                                                       \
    do {                                                                                           \
        if (!insert(card))                                                                         \
            GTEST_SKIP() << "no card class of this build takes " << (card).fixture;                \
    } while (0)

// Runs for both cards. One that this build does not take is removed and the loop goes on; the test
// is skipped only when neither could run.
TEST_F(LogonTest, SuccessfulLogonFillsDocumentsAndCertificateData) {
    int ran = 0;
    for (const Card& card : {kM4_3, kGpk16000}) {
        SCOPED_TRACE(card.fixture);
        if (!insert(card)) {
            bridge.reset();
            ASSERT_TRUE(waitForCard(reader0, false));
            continue;
        }
        ++ran;
        // The name holds markup characters and an o-umlaut in UTF-8 (C3 B6). The client must hand
        // it out as the single Latin-1 byte F6, with < and & unchanged.
        Portal p = portal(card, {"--portal-url", "https://127.0.0.1/portal", "--subject-name",
                                 "M<ller & S\xc3\xb6hne"});
        const Outcome o = logon(p, "1234");
        ASSERT_EQ(o.result, 1) << o.last.errorNo << " " << o.last.message;
        EXPECT_EQ(o.sessionKey, p.value("sessionkey"));
        EXPECT_EQ(o.sessionKey.size(), 48u);
        EXPECT_EQ(o.certData.size(), 8u);
        EXPECT_EQ(o.certData.at("CardSN"), card.serial);
        EXPECT_EQ(o.certData.at("SubjectName"), "M<ller & S\xf6hne");
        EXPECT_EQ(o.certData.at("SubjectVName"), "Erika");
        EXPECT_EQ(o.certData.at("SubjectID"), "0815");
        EXPECT_FALSE(o.certData.at("CertSerialNumber").empty());
        // A map counts a key as 0 or 1, so the sum is 2 only when both entries exist. Their values
        // are left open.
        EXPECT_EQ(o.certData.count("CardIsBlocked") + o.certData.count("CertIsBlocked"), 2u);

        QDomDocument answer;
        ASSERT_TRUE(answer.setContent(QString::fromLatin1(o.response)));
        const QDomDocument user = TSessionDocuments::userData(answer, o.certData);
        const QDomDocument session = TSessionDocuments::sessionData(answer, o.sessionKey);
        // Read back through a parser: the special characters survived as text.
        QDomDocument reread;
        ASSERT_TRUE(reread.setContent(user.toString()));
        const QDomElement subject = reread.documentElement().firstChildElement("subject");
        EXPECT_EQ(subject.firstChildElement("id").text(), "0815");
        EXPECT_EQ(subject.firstChildElement("lastname").text(),
                  QString::fromLatin1("M<ller & S\xf6hne"));
        EXPECT_EQ(reread.documentElement()
                      .firstChildElement("card")
                      .firstChildElement("serialnumber")
                      .text()
                      .toStdString(),
                  card.serial);
        EXPECT_EQ(session.documentElement().firstChildElement("id").text(), "S-4711");
        EXPECT_EQ(session.documentElement().firstChildElement("key").text().toStdString(),
                  o.sessionKey);
        EXPECT_EQ(
            TSessionDocuments::answerText(answer, {"response", "data", "applications",
                                                   "application", "profile", "urls", "start"}),
            "https://127.0.0.1/portal");
        // Takes the card out before the next round replaces sim and tap.
        bridge.reset();
        ASSERT_TRUE(waitForCard(reader0, false));
    }
    if (ran == 0)
        GTEST_SKIP() << "no card class of this build takes the fixture cards";
}

// The three logon messages, taken apart with the openssl command and the portal's private key.
TEST_F(LogonTest, WireBytesMatchOpensslComputation) {
    const Card* card = insertAny();
    if (card == nullptr)
        GTEST_SKIP() << "no card class of this build takes the fixture cards";
    Portal p = portal(*card, {});
    const Outcome o = logon(p, "1234");
    ASSERT_EQ(o.result, 1) << o.last.errorNo << " " << o.last.message;
    const std::string random = p.value("random");
    const std::string key = o.sessionKey;

    // First request: one raw RSA block 80 | random | session key | 80 | 00 * 214.
    const std::string first = p.message("in", "first");
    EXPECT_EQ(first.substr(0, first.find("\r\n")), "GET getsessionid1 HTTP/1.0");
    // The length counts hex digits: the body is the 256-byte RSA block written as 512 characters.
    EXPECT_NE(first.find("\r\nContent-length: 512\r\n"), std::string::npos);
    const std::string block = rawPortalPrivate(oracle::toBytes(bodyOf(first)));
    // The parts add up to the modulus length: 1 + 16 + 24 + 1 + 214 = 256 bytes. The zeros are
    // counted twice because each byte is two hex digits.
    EXPECT_EQ(oracle::toHex(block), "80" + random + key + "80" + std::string(2 * 214, '0'));

    // First answer: the challenge under the session key inside one RSA block.
    const std::string firstAnswer = bodyOf(p.message("out", "first"));
    ASSERT_EQ(firstAnswer.size(), 512u);
    // The portal made this block with its private key, so the public operation opens it.
    const std::string opened = oracle::toHex(rawPortalPublic(oracle::toBytes(firstAnswer)));
    // 80, then the payload text's bytes (the 32 encrypted bytes), 80, zeros.
    ASSERT_EQ(opened.substr(0, 2), "80");
    // The 64 hex digits after the leading 80 are the 32 encrypted bytes.
    const std::string encrypted = opened.substr(2, 64);
    // Only the first 16 of the session key's 24 bytes serve as the two-key triple DES key.
    EXPECT_EQ(oracle::toHex(desEdeDecrypt(key.substr(0, 32), oracle::toBytes(encrypted))),
              p.value("challenge"));

    // Second request: lower-case version, the four card headers in byte order, no body.
    const std::string second = p.message("in", "second");
    const std::string head = second.substr(0, second.find("\r\n"));
    EXPECT_EQ(head, "GET getsessionid1 http/1.0");
    std::vector<std::string> names;
    // Starts behind the request line and its CR LF. getline keeps the CR, so the blank line that
    // ends the headers reads as "\r".
    std::istringstream lines(second.substr(head.size() + 2));
    for (std::string line; std::getline(lines, line) && line != "\r";)
        names.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"CardSerialNumber", "Certificate-serialnumber",
                                               "Certificate-version", "Data-signature"}));
    EXPECT_EQ(bodyOf(second), "");

    // Second answer: RSA block(s) around the document under two-key triple DES.
    const std::string secondAnswer = bodyOf(p.message("out", "second"));
    std::string stream;
    // Each block is 512 hex digits. Its leading 80 is dropped, and the remaining 255 bytes are
    // joined to those of the other blocks.
    for (std::size_t i = 0; i < secondAnswer.size(); i += 512)
        stream +=
            oracle::toHex(rawPortalPublic(oracle::toBytes(secondAnswer.substr(i, 512)))).substr(2);
    // Only zeros follow the end marker, so the last "80" in the stream is the marker, even if the
    // encrypted data contains the same digits.
    const std::string q = stream.substr(0, stream.rfind("80"));
    const std::string document = desEdeDecrypt(key.substr(0, 32), oracle::toBytes(q));
    // Only the start is compared, because the decrypted text may still carry filler up to a full
    // DES block.
    EXPECT_EQ(document.substr(0, o.response.size()), o.response);
    EXPECT_NE(o.response.find("<random>" + random + "</random>"), std::string::npos);
}

TEST_F(LogonTest, RefusalsMapToTheirNumbers) {
    const Card* card = insertAny();
    if (card == nullptr)
        GTEST_SKIP() << "no card class of this build takes the fixture cards";
    // Pairs of the portal's refusal code and the client's error number: 39 becomes 139 and 282
    // becomes 182, while "none" and 77 both end in 120.
    const std::vector<std::pair<std::string, int>> rows = {
        {"39", 139},  {"40", 140},  {"41", 141},   {"50", 150}, {"281", 181},
        {"282", 182}, {"284", 184}, {"none", 120}, {"77", 120},
    };
    for (const auto& [code, number] : rows) {
        SCOPED_TRACE(code);
        Portal p = portal(*card, {"--refuse", code});
        const Outcome o = logon(p, "1234");
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.last.errorNo, number);
        EXPECT_EQ(o.last.message, "get session id failed");
        EXPECT_EQ(o.last.location, "tcrsessionid1:doChallengeResponse");
        // A refused logon leaves all three outputs empty, so a caller cannot pick up half a
        // session.
        EXPECT_TRUE(o.sessionKey.empty() && o.response.empty() && o.certData.empty());
    }
}

TEST_F(LogonTest, FaultyPortalAnswers) {
    const Card* card = insertAny();
    if (card == nullptr)
        GTEST_SKIP() << "no card class of this build takes the fixture cards";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int errorNo; // 0: the logon succeeds
        std::string desc;
    };
    // The two rows with error 0 mark what the client tolerates: subject header names in another
    // case, and a payload longer than the challenge. The random, in contrast, must match in case
    // too.
    const std::vector<Row> rows = {
        {"first status 200",
         {"--first-status", "200 OK"},
         32,
         "code 401 expected but 200 received"},
        {"payload shorter than the challenge", {"--first-body", "short"}, 37, ""},
        {"body not in transfer format", {"--first-body", "garbage"}, 37, ""},
        {"random differs in case", {"--random-case"}, 70, ""},
        {"no SubjectVName", {"--omit-header", "SubjectVName"}, 75, "missing headers: SubjectVName"},
        {"subject headers in lower case", {"--lower-headers"}, 0, ""},
        {"line break in a subject value", {"--subject-name", "a\rb"}, 76, "SUBJECTNAME"},
        {"payload longer than the challenge", {"--challenge-prefix", "0011223344556677"}, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Portal p = portal(*card, row.args);
        const Outcome o = logon(p, "1234");
        if (row.errorNo == 0) {
            EXPECT_EQ(o.result, 1) << o.last.errorNo;
            continue;
        }
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.last.errorNo, row.errorNo);
        // Compared in every failing row, so an empty desc in the table demands an empty
        // description.
        EXPECT_EQ(o.last.desc, row.desc);
        EXPECT_TRUE(o.sessionKey.empty() && o.response.empty() && o.certData.empty());
    }
}

// Neither the session key, nor the client random, nor the PIN reaches an error entry or
// standard output when the logon fails.
TEST_F(LogonTest, NoSecretsInErrorsOrOutput) {
    const Card* card = insertAny();
    if (card == nullptr)
        GTEST_SKIP() << "no card class of this build takes the fixture cards";
    for (const char* refusal : {"282", "none"}) {
        SCOPED_TRACE(refusal);
        Portal p = portal(*card, {"--refuse", refusal});
        // Does not use logon(), because the client has to live on for its full error dump and the
        // capture should cover only the call itself.
        TConnection conn;
        ASSERT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
        TShelf shelf;
        shelf.setEntry("config.smartcard.ReaderName", reader0, 1);
        TCRSessionID1 client;
        std::string response, key;
        CertData certData;
        testing::internal::CaptureStdout();
        EXPECT_EQ(client.doChallengeResponse(response, key, certData, &conn, &shelf, "1234"), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        std::string dump;
        client.getErrorDump(dump, 0, "\n");
        for (const std::string& secret : {p.value("sessionkey"), p.value("random")}) {
            // value() returns an empty string for a key that was not logged. Requiring 32 hex
            // digits, the length of the random, ensures that the searches below look for a real
            // secret.
            ASSERT_EQ(secret.size() >= 32, true);
            EXPECT_EQ(out.find(secret), std::string::npos);
            EXPECT_EQ(dump.find(secret), std::string::npos);
        }
        EXPECT_EQ(dump.find("1234"), std::string::npos);
    }
}

// On the GPK16000 card, whose profile reports the tries left.
TEST_F(LogonTest, PinFailures) {
    for (const Card& card : {kGpk16000}) {
        SCOPED_TRACE(card.fixture);
        INSERT_OR_SKIP(card);
        Portal p = portal(card, {});
        // The shelf's PIN stands in for an empty one.
        TShelf withPin;
        withPin.setEntry("pin", std::string("1234"), 1);
        // The PIN argument is empty, so the success shows that the PIN came from the shelf.
        EXPECT_EQ(logon(p, "", &withPin).result, 1);
        // Without a reader name the first reader that holds a card signs.
        EXPECT_EQ(logon(p, kPin, nullptr, false).result, 1);

        // With no PIN in the argument or on the shelf, nothing can be signed, and the error is 40
        // rather than a PIN error.
        Outcome o = logon(p, "");
        EXPECT_EQ(o.last.errorNo, 40);
        EXPECT_EQ(o.last.message, "can not sign challenge");

        // Three wrong PINs in a row: the first two give error 101 with 2 and then 1 as the tries
        // left, the third gives 100. The logons that must succeed come earlier, while the card
        // still has its tries.
        for (const char* expected : {"2", "1"}) {
            o = logon(p, "9999");
            EXPECT_EQ(o.last.errorNo, 101);
            EXPECT_EQ(o.last.desc, expected);
        }
        o = logon(p, "9999");
        EXPECT_EQ(o.last.errorNo, 100);
        bridge.reset();
        ASSERT_TRUE(waitForCard(reader0, false));
    }
}

// finishSession needs no card: the portal's answer decides.
TEST_F(LogonTest, FinishSessionAnswers) {
    // The user id contains <, & and > so that the comparison below shows the escaping.
    const std::string document =
        TSessionDocuments::portalRequest(QString::fromLatin1("0815 <&> x"));
    struct Row {
        const char* success;
        int result;
        int errorNo;
    };
    // Only "1" is a success. "0" is a proper refusal (85), an empty or missing value gives 75,
    // another word 80, and an answer without a body 35.
    for (const Row& row : std::vector<Row>{{"1", 1, 0},
                                           {"0", 0, 85},
                                           {"", 0, 75},
                                           {"missing", 0, 75},
                                           {"yes", 0, 80},
                                           {"empty-body", 0, 35}}) {
        SCOPED_TRACE(row.success);
        Portal p(certs, workDir.path(), {"--finish-success", row.success});
        TConnection conn;
        ASSERT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
        TCRSessionID1 client;
        std::string response;
        EXPECT_EQ(client.finishSession(response, document, &conn, nullptr), row.result);
        if (row.errorNo != 0) {
            EXPECT_EQ(lastErrorOf(client).errorNo, row.errorNo);
        }
        // The portal's answer is handed out on a refusal too, not only on success.
        if (row.result == 1 || row.errorNo == 85) {
            EXPECT_NE(response.find("<success>"), std::string::npos);
        }
        // The portal read the document back, user id escaped.
        EXPECT_EQ(p.value("document"),
                  "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE portalrequest>"
                  "<portalrequest><params><userid>0815 &lt;&amp;&gt; x</userid>"
                  "<sessionid></sessionid></params></portalrequest>");
    }
}

// 254 plain bytes fill one RSA block, 255 need two.
TEST_F(LogonTest, TransferBlocksByPlainLength) {
    // A block holds 256 bytes and the text needs a marker byte 80 on each side: 1 + 254 + 1 = 256
    // just fits, and one byte more starts a second block.
    for (const auto& [length, blocks] :
         std::vector<std::pair<std::size_t, std::string>>{{254, "1"}, {255, "2"}}) {
        SCOPED_TRACE(length);
        Portal p(certs, workDir.path(), {});
        // The tags take 3 + 4 = 7 characters, so 254 leaves 247 times x.
        const std::string text = "<a>" + std::string(length - 7, 'x') + "</a>";
        TConnection conn;
        ASSERT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
        TCRSessionID1 client;
        std::string response;
        EXPECT_EQ(client.finishSession(response, text, &conn, nullptr), 1);
        const std::string body = bodyOf(p.message("in", "finish"));
        // The body is in hex, so 512 characters make one block.
        EXPECT_EQ(std::to_string(body.size() / 512), blocks);
        EXPECT_EQ(p.value("document"), text);
    }
}

// The refusal must come from connect itself, before the client sends a request. The portal is
// started directly here because the Portal class uses the host certificate in each case.
TEST_F(LogonTest, UntrustedPortalIsRefused) {
    for (const char* name : {"self", "other"}) {
        SCOPED_TRACE(name);
        nettest::ChildProcess proc({NETTEST_PYTHON, PORTAL_SCRIPT, "--cert",
                                    cert(std::string(name) + ".pem"), "--key",
                                    cert(std::string(name) + ".key"), "--portal-key", PORTAL_KEY});
        ASSERT_TRUE(proc.waitForOutput("\n", 10000));
        const int port = std::stoi(proc.output().substr(proc.output().find("PORT ") + 5));
        TConnection conn;
        EXPECT_EQ(conn.connect("127.0.0.1", port, 1, 1), 0);
    }
}

TEST(PortalKeyTest, ModulusIsTheFixtureKeys) {
    oracle::Scratch s;
    oracle::mustRun({"rsa", "-in", PORTAL_KEY, "-noout", "-modulus"}, s.path("out"));
    std::string text = s.read("out");
    // openssl prints "Modulus=" and upper-case digits. The 512 digits behind the sign are the 256
    // bytes of the modulus, put in lower case to match the client's form.
    text = text.substr(text.find('=') + 1, 512);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(TCRSessionID1::portalModulus(), text);
    // Unpadded RSA needs a block that is smaller than the modulus as a number. Blocks start with
    // the byte 80, so a modulus whose first byte is above 80 is larger than any of them.
    EXPECT_GT(std::stoi(text.substr(0, 2), nullptr, 16), 0x80);
}

} // namespace
