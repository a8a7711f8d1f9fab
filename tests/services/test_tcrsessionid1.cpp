// The session-id client against the test portal over TLS on loopback, with the simulated
// fixture cards behind the private pcscd. Wire values are checked with the openssl command.
#include "portaltestsupport.h"
#include "pxcrypto.h"
#include "tconnection.h"
#include "tcrsessionid1.h"
#include "tsessiondocuments.h"
#include "tshelf.h"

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

// The public-key operation without padding (block ^ e mod n) with the portal key.
std::string rawPortalPublic(const std::string& blockBytes) {
    oracle::Scratch s;
    // Without padding the input has to be exactly as long as the modulus, 256 bytes. The public
    // operation undoes the private one, so this opens blocks that the portal made with its private
    // key.
    oracle::mustRun({"pkeyutl", "-encrypt", "-inkey", PORTAL_KEY, "-pkeyopt",
                     "rsa_padding_mode:none", "-in", s.write("in", blockBytes), "-out",
                     s.path("out")},
                    s.path("log"));
    return s.read("out");
}

// The inverse operation, block ^ d mod n, which opens what the client encrypted for the portal. As
// no padding is removed, the full 256-byte block comes back with its markers and fill bytes for
// the caller to check.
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
    // The key is 32 hex digits, 16 bytes. With -nopad the input must be a multiple of 8 bytes, and
    // any fill at the end stays in the output, so callers cut or compare by length.
    oracle::mustRun({"enc", "-d", "-des-ede", "-nopad", "-K", key16Hex, "-in", s.write("in", bytes),
                     "-out", s.path("out")},
                    s.path("log"));
    return s.read("out");
}

// Gives what follows the first blank line. The message must contain that blank line; the 4 skips
// its two CR LF pairs.
std::string bodyOf(const std::string& message) {
    return message.substr(message.find("\r\n\r\n") + 4);
}

// What one logon left behind. The result starts at -1, which is neither the 1 of success nor the 0
// of failure, so a value that was never set fails both kinds of check.
struct Outcome {
    int result = -1;
    std::string response;
    std::string sessionKey;
    CertData certData;
    LastError last;
};

// Each logon here uses a fresh connection and a fresh client, so error entries and keys from one
// attempt cannot show up in the next. The tests compare the client's outputs with the values and
// messages that the portal object hands out.
class LogonTest : public CardPortalTest {
protected:
    Outcome logon(Portal& p, const std::string& pin, TShelf* shelfIn = nullptr,
                  bool nameReader = true) {
        // EXPECT is used although nothing works without a connection: the ASSERT macros return
        // without a value and so do not compile in a function that returns an Outcome.
        TConnection conn;
        EXPECT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
        TShelf ownShelf;
        TShelf& shelf = shelfIn != nullptr ? *shelfIn : ownShelf;
        // This also writes into a shelf passed in by the caller. With nameReader false no entry is
        // made, and the client has to find a reader by itself.
        if (nameReader)
            shelf.setEntry("config.smartcard.ReaderName", reader0, 1);
        TCRSessionID1 client;
        Outcome o;
        o.result =
            client.doChallengeResponse(o.response, o.sessionKey, o.certData, &conn, &shelf, pin);
        // The error entry must be fetched here, while the client still exists; it is local to this
        // call.
        o.last = lastErrorOf(client);
        return o;
    }
};

TEST_F(LogonTest, SuccessfulLogonFillsDocumentsAndCertificateData) {
    forEachFixtureCard([&](const Card& card) {
        // The name holds a character that XML must escape and an o umlaut given as the two UTF-8
        // bytes C3 B6. The certificate data below must hold it as the single Latin-1 byte F6.
        Portal p = portal(card, {"--portal-url", "https://127.0.0.1/portal", "--subject-name",
                                 "M<ller & S\xc3\xb6hne"});
        const Outcome o = logon(p, "1234");
        ASSERT_EQ(o.result, 1) << o.last.errorNo << " " << o.last.message;
        EXPECT_EQ(o.sessionKey, p.value("sessionkey"));
        // The key is kept as hex text: 48 digits for 24 bytes.
        EXPECT_EQ(o.sessionKey.size(), 48u);
        EXPECT_EQ(o.certData.size(), 8u);
        EXPECT_EQ(o.certData.at("CardSN"), card.serial);
        EXPECT_EQ(o.certData.at("SubjectName"), "M<ller & S\xf6hne");
        EXPECT_EQ(o.certData.at("SubjectVName"), "Erika");
        EXPECT_EQ(o.certData.at("SubjectID"), "0815");
        EXPECT_EQ(o.certData.at("CertSerialNumber"), card.certSerial);
        // A map counts a key as 0 or 1, so the sum is 2 only if both entries exist. Their values
        // are left open.
        EXPECT_EQ(o.certData.count("CardIsBlocked") + o.certData.count("CertIsBlocked"), 2u);

        QDomDocument answer;
        // The response holds Latin-1 bytes, so it is converted as such before parsing; read as
        // UTF-8, a lone F6 would be invalid.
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
        // The start address given to the portal on its command line must be reachable in the
        // parsed answer by this path of element names.
        EXPECT_EQ(
            TSessionDocuments::answerText(answer, {"response", "data", "applications",
                                                   "application", "profile", "urls", "start"}),
            "https://127.0.0.1/portal");
    });
}

// The three logon messages, taken apart with the openssl command and the portal's private key.
TEST_F(LogonTest, WireBytesMatchOpensslComputation) {
    forEachFixtureCard([&](const Card& card) {
        Portal p = portal(card, {});
        const Outcome o = logon(p, "1234");
        ASSERT_EQ(o.result, 1) << o.last.errorNo << " " << o.last.message;
        // The portal's own record of the client's random is the reference for the block below and
        // for the echo in the final document.
        const std::string random = p.value("random");
        const std::string key = o.sessionKey;

        // First request: one raw RSA block 80 | random | session key | 80 | 00 * 214.
        const std::string first = p.message("in", "first");
        EXPECT_EQ(first.substr(0, first.find("\r\n")), "GET getsessionid1 HTTP/1.0");
        // The encrypted block travels as hex text, so its 256 bytes make a body of 512 characters.
        EXPECT_NE(first.find("\r\nContent-length: 512\r\n"), std::string::npos);
        const std::string block = rawPortalPrivate(oracle::toBytes(bodyOf(first)));
        // The parts add up to one block: 1 marker byte, 16 bytes of random, 24 of session key, 1
        // marker byte and 214 zero bytes are 256. Each byte is two hex digits, hence 2 * 214
        // zeros.
        EXPECT_EQ(oracle::toHex(block), "80" + random + key + "80" + std::string(2 * 214, '0'));

        // First answer: the challenge under the session key inside one RSA block.
        const std::string firstAnswer = bodyOf(p.message("out", "first"));
        ASSERT_EQ(firstAnswer.size(), 512u);
        const std::string opened = oracle::toHex(rawPortalPublic(oracle::toBytes(firstAnswer)));
        // 80, then the payload text's bytes (the 32 encrypted bytes), 80, zeros.
        ASSERT_EQ(opened.substr(0, 2), "80");
        // Skips the two digits of the leading 80 and takes 64 digits, the 32 encrypted bytes.
        const std::string encrypted = opened.substr(2, 64);
        // Only the first 32 digits of the 48-digit key are used, because two-key triple DES takes
        // 16 bytes.
        EXPECT_EQ(oracle::toHex(desEdeDecrypt(key.substr(0, 32), oracle::toBytes(encrypted))),
                  p.value("challenge"));

        // Second request: lower-case version, the four card headers in byte order, no body.
        const std::string second = p.message("in", "second");
        const std::string head = second.substr(0, second.find("\r\n"));
        EXPECT_EQ(head, "GET getsessionid1 http/1.0");
        std::vector<std::string> names;
        // Starts behind the request line and its CR LF. getline splits at the line feed and leaves
        // the carriage return, so the blank line that ends the headers reads as a lone "\r" and
        // stops the loop.
        std::istringstream lines(second.substr(head.size() + 2));
        for (std::string line; std::getline(lines, line) && line != "\r";)
            names.push_back(line.substr(0, line.find(':')));
        EXPECT_EQ(names, (std::vector<std::string>{"CardSerialNumber", "Certificate-serialnumber",
                                                   "Certificate-version", "Data-signature"}));
        EXPECT_NE(second.find("\r\nCardSerialNumber: " + card.serial + "\r\n"), std::string::npos);
        EXPECT_NE(second.find("\r\nCertificate-serialnumber: " + card.certSerial + "\r\n"),
                  std::string::npos);
        // The signature travels in a header, so nothing may follow the blank line.
        EXPECT_EQ(bodyOf(second), "");

        // Second answer: RSA block(s) around the document under two-key triple DES.
        const std::string secondAnswer = bodyOf(p.message("out", "second"));
        std::string stream;
        // Every 512 hex digits are one RSA block. Each is opened by itself and loses its leading
        // 80, so that the rest joins up to one continuous stream.
        for (std::size_t i = 0; i < secondAnswer.size(); i += 512)
            stream += oracle::toHex(rawPortalPublic(oracle::toBytes(secondAnswer.substr(i, 512))))
                          .substr(2);
        // Only zeros follow the closing 80, so the last 8 in the stream belongs to that marker and
        // rfind cannot hit a digit pair inside the data.
        const std::string q = stream.substr(0, stream.rfind("80"));
        const std::string document = desEdeDecrypt(key.substr(0, 32), oracle::toBytes(q));
        // The decrypted text may be longer than the response because block fill is not stripped,
        // so only the part up to the response's length is compared.
        EXPECT_EQ(document.substr(0, o.response.size()), o.response);
        // The portal returns the client's random inside the encrypted document, which ties this
        // answer to this logon. A changed random is refused with 70 in FaultyPortalAnswers.
        EXPECT_NE(o.response.find("<random>" + random + "</random>"), std::string::npos);
    });
}

TEST_F(LogonTest, RefusalsMapToTheirNumbers) {
    forEachFixtureCard([&](const Card& card) {
        // Portal codes and client numbers differ by no single offset: 39 becomes 139, but 281
        // becomes 181. Both "none" and the unlisted code 77 end in the general number 120.
        const std::vector<std::pair<std::string, int>> rows = {
            {"39", 139},  {"40", 140},  {"41", 141},   {"50", 150}, {"281", 181},
            {"282", 182}, {"284", 184}, {"none", 120}, {"77", 120},
        };
        for (const auto& [code, number] : rows) {
            SCOPED_TRACE(code);
            Portal p = portal(card, {"--refuse", code});
            const Outcome o = logon(p, "1234");
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.last.errorNo, number);
            EXPECT_EQ(o.last.message, "get session id failed");
            EXPECT_EQ(o.last.location, "tcrsessionid1:doChallengeResponse");
            // A refused logon must leave all three outputs empty, so that a caller cannot go on
            // with half a session.
            EXPECT_TRUE(o.sessionKey.empty() && o.response.empty() && o.certData.empty());
        }
    });
}

TEST_F(LogonTest, FaultyPortalAnswers) {
    forEachFixtureCard([&](const Card& card) {
        struct Row {
            const char* name;
            std::vector<std::string> args;
            int errorNo; // 0: the logon succeeds
            std::string desc;
        };
        // Two of the faults are tolerated: header names match in any case, and 8 extra bytes in
        // front of the challenge do no harm, while a payload that is too short gives 37. The other
        // rows stop the logon, and desc names the detail where there is one.
        const std::vector<Row> rows = {
            {"first status 200",
             {"--first-status", "200 OK"},
             32,
             "code 401 expected but 200 received"},
            {"payload shorter than the challenge", {"--first-body", "short"}, 37, ""},
            {"body not in transfer format", {"--first-body", "garbage"}, 37, ""},
            {"random differs in case", {"--random-case"}, 70, ""},
            {"no SubjectVName",
             {"--omit-header", "SubjectVName"},
             75,
             "missing headers: SubjectVName"},
            {"subject headers in lower case", {"--lower-headers"}, 0, ""},
            {"line break in a subject value", {"--subject-name", "a\rb"}, 76, "SUBJECTNAME"},
            {"payload longer than the challenge",
             {"--challenge-prefix", "0011223344556677"},
             0,
             ""},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Portal p = portal(card, row.args);
            const Outcome o = logon(p, "1234");
            // For a tolerated row only the result counts; the error and empty-output checks below
            // apply to failures.
            if (row.errorNo == 0) {
                EXPECT_EQ(o.result, 1) << o.last.errorNo;
                continue;
            }
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.last.errorNo, row.errorNo);
            EXPECT_EQ(o.last.desc, row.desc);
            EXPECT_TRUE(o.sessionKey.empty() && o.response.empty() && o.certData.empty());
        }
    });
}

// Neither the session key, nor the client random, nor the PIN reaches an error entry or
// standard output when the logon fails.
TEST_F(LogonTest, NoSecretsInErrorsOrOutput) {
    forEachFixtureCard([&](const Card& card) {
        for (const char* refusal : {"282", "none"}) {
            SCOPED_TRACE(refusal);
            Portal p = portal(card, {"--refuse", refusal});
            TConnection conn;
            ASSERT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
            TShelf shelf;
            shelf.setEntry("config.smartcard.ReaderName", reader0, 1);
            TCRSessionID1 client;
            std::string response, key;
            CertData certData;
            // Capturing begins after the connection is up, so the output examined is that of the
            // logon call alone.
            testing::internal::CaptureStdout();
            EXPECT_EQ(client.doChallengeResponse(response, key, certData, &conn, &shelf, "1234"),
                      0);
            const std::string out = testing::internal::GetCapturedStdout();
            std::string dump;
            client.getErrorDump(dump, 0, "\n");
            for (const std::string& secret : {p.value("sessionkey"), p.value("random")}) {
                // Guards the two searches: an empty secret would be found at position 0 of any
                // text, and a very short one could turn up by chance. The random is the shorter of
                // the two with 32 hex digits.
                ASSERT_EQ(secret.size() >= 32, true);
                EXPECT_EQ(out.find(secret), std::string::npos);
                EXPECT_EQ(dump.find(secret), std::string::npos);
            }
            EXPECT_EQ(dump.find("1234"), std::string::npos);
        }
    });
}

// On the GPK16000 card, whose profile reports the tries left.
TEST_F(LogonTest, PinFailures) {
    // The order of the steps matters, because the card itself counts wrong PINs. The logons that
    // must succeed come first, and the wrong PINs that use up the card come last.
    for (const Card& card : {kGpk16000}) {
        SCOPED_TRACE(card.fixture);
        ASSERT_TRUE(insert(card));
        Portal p = portal(card, {});
        // The shelf's PIN stands in for an empty one.
        TShelf withPin;
        withPin.setEntry("pin", std::string("1234"), 1);
        EXPECT_EQ(logon(p, "", &withPin).result, 1);
        // Without a reader name the first reader that holds a card signs.
        EXPECT_EQ(logon(p, kPin, nullptr, false).result, 1);

        // Neither the argument nor the fresh shelf has a PIN. This costs no try, as the first
        // wrong PIN below still reports 2 left.
        Outcome o = logon(p, "");
        EXPECT_EQ(o.last.errorNo, 40);
        EXPECT_EQ(o.last.message, "can not sign challenge");

        // Of three tries, the first wrong PIN leaves 2 and the second leaves 1, both reported with
        // error 101 and the count as desc. The third one changes the number to 100.
        for (const char* expected : {"2", "1"}) {
            o = logon(p, "9999");
            EXPECT_EQ(o.last.errorNo, 101);
            EXPECT_EQ(o.last.desc, expected);
        }
        o = logon(p, "9999");
        EXPECT_EQ(o.last.errorNo, 100);
        // The card has no tries left now, so the test ends only when the reader is empty again.
        bridge.reset();
        ASSERT_TRUE(waitForCard(reader0, false));
    }
}

// finishSession needs no card: the portal's answer decides.
TEST_F(LogonTest, FinishSessionAnswers) {
    // The user id contains all three characters that need escaping in XML text, so the comparison
    // at the end shows that they arrive escaped.
    const std::string document =
        TSessionDocuments::portalRequest(QString::fromLatin1("0815 <&> x"));
    struct Row {
        const char* success;
        int result;
        int errorNo;
    };
    // An empty success value counts as a missing one, 75, while a value other than 0 or 1 gives
    // 80. A plain "0" is a readable refusal with a number of its own, 85.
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
        // The response is handed out whenever the portal gave a readable verdict, so the caller
        // can look into a refusal as well.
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
    // A block has 256 bytes and spends one on the leading 80 and one on the closing 80, which
    // leaves 254. With 255 bytes the closing marker no longer fits and moves to a second block.
    for (const auto& [length, blocks] :
         std::vector<std::pair<std::size_t, std::string>>{{254, "1"}, {255, "2"}}) {
        SCOPED_TRACE(length);
        Portal p(certs, workDir.path(), {});
        // The two tags take 7 characters, so 254 gives 247 times x and a text of exactly the
        // wanted length.
        const std::string text = "<a>" + std::string(length - 7, 'x') + "</a>";
        TConnection conn;
        ASSERT_EQ(conn.connect("127.0.0.1", p.port, 1, 3), 1);
        TCRSessionID1 client;
        std::string response;
        EXPECT_EQ(client.finishSession(response, text, &conn, nullptr), 1);
        const std::string body = bodyOf(p.message("in", "finish"));
        // The body is hex text, 512 characters for each block.
        EXPECT_EQ(std::to_string(body.size() / 512), blocks);
        EXPECT_EQ(p.value("document"), text);
    }
}

// The script gets the right portal key and a certificate the client must not accept, so the
// refusal can only come from the TLS check and not from the logon messages.
TEST_F(LogonTest, UntrustedPortalIsRefused) {
    for (const char* name : {"self", "other"}) {
        SCOPED_TRACE(name);
        nettest::ChildProcess proc({NETTEST_PYTHON, PORTAL_SCRIPT, "--cert",
                                    cert(std::string(name) + ".pem"), "--key",
                                    cert(std::string(name) + ".key"), "--portal-key", PORTAL_KEY});
        // Waiting for the line end makes sure that the port number has been printed in full before
        // it is read.
        ASSERT_TRUE(proc.waitForOutput("\n", 10000));
        const int port = std::stoi(proc.output().substr(proc.output().find("PORT ") + 5));
        TConnection conn;
        EXPECT_EQ(conn.connect("127.0.0.1", port, 1, 1), 0);
    }
}

// The client carries the modulus as a constant. If it differed from the key file used here, the
// portal could not open the client's blocks and the other tests would fail with less telling
// errors.
TEST(PortalKeyTest, ModulusIsTheFixtureKeys) {
    oracle::Scratch s;
    oracle::mustRun({"rsa", "-in", PORTAL_KEY, "-noout", "-modulus"}, s.path("out"));
    std::string text = s.read("out");
    // openssl prints a name, an equals sign and the digits. Taking 512 digits after the sign keeps
    // the 256-byte modulus and drops the line end.
    text = text.substr(text.find('=') + 1, 512);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(TCRSessionID1::portalModulus(), text);
    // Unpadded RSA needs a block that is numerically smaller than the modulus. Blocks start with
    // the byte 80, so a modulus whose first byte is above 80 is larger whatever the other bytes
    // are.
    EXPECT_GT(std::stoi(text.substr(0, 2), nullptr, 16), 0x80);
}

} // namespace
