// The card-information page against a card whose answers the test sets, beside a private pcscd
// (the page opens its reader by name before it reads the card). The CA key and its signatures
// come from the openssl command.
#include "certstringfixture.h"
#include "eventrecorder.h"
#include "fakecryptocard.h"
#include "fcardinfo.h"
#include "openssloracle.h"
#include "recordingnotifier.h"
#include "webdeskevents.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One CA key for the whole program: making RSA keys is slow.
struct CaKey {
    std::string privateDer;
    std::string modulus;
    // Length of the modulus in bytes, two hex digits each: 2048 bits are 512 digits, so 256.
    std::size_t bytes = 0;
};

// The key is made on the first call and the same object is returned afterwards, so signatures and
// modulus from different tests belong together.
const CaKey& caKey() {
    static const CaKey key = [] {
        CaKey k;
        k.privateDer = oracle::newRsaKey(2048);
        k.modulus = oracle::modulusOf(k.privateDer);
        k.bytes = k.modulus.size() / 2;
        return k;
    }();
    return key;
}

// Takes and returns hex, but hashes the bytes behind it: the digits are converted before they are
// written to the input file. The result is 40 digits for the 20 bytes of SHA-1.
std::string sha1Hex(const std::string& hex) {
    oracle::Scratch s;
    oracle::mustRun(
        {"dgst", "-sha1", "-binary", "-out", s.path("digest"), s.write("in", oracle::toBytes(hex))},
        s.path("log"));
    return oracle::toHex(s.read("digest"));
}

// The CA's signature over a certificate string: the hash behind the given padding.
enum class Padding { LeadingZeroes, Pkcs1Type1, ForeignBytes };

// Builds a block exactly as long as the modulus, padding first and hash last, and applies the
// private key to it without further padding. The hash follows the padding directly, with no
// algorithm identifier between them.
std::string caSignature(const std::string& certString, Padding padding) {
    const std::string hash = sha1Hex(certString);
    // Bytes left for padding: 256 - 40 / 2 = 236.
    const std::size_t fill = caKey().bytes - hash.size() / 2;
    std::string block;
    switch (padding) {
    case Padding::LeadingZeroes:
        // Two digits for each byte, so 472 zeroes.
        block = std::string(2 * fill, '0');
        break;
    case Padding::Pkcs1Type1:
        block = "0001";
        // The bytes 00 01 in front and the 00 behind take three of the 236 places, which leaves
        // 233 times FF.
        for (std::size_t i = 0; i < fill - 3; ++i)
            block += "FF";
        block += "00";
        break;
    case Padding::ForeignBytes: // what a forger controls: anything before the hash
        // The leading zero byte keeps the block numerically below the modulus, as a raw RSA
        // operation requires. The other 235 bytes are 5A.
        block = "00";
        for (std::size_t i = 1; i < fill; ++i)
            block += "5A";
        break;
    }
    return oracle::rawPrivate(caKey().privateDer, block + hash);
}

// Recognisable text rather than a generated key: the tests only look for it in the page's output.
const std::string holderMod = std::string(256, 'C');

// goodCard() and some of the failure rows call this separately and sign what they get, so it has
// to yield the same string each time.
std::string holderCertString() {
    return certfixture::fixtureCertString("GPK16000", holderMod, "010001");
}

// A card whose certificate verifies and whose every step succeeds.
std::unique_ptr<FakeCryptoCard> goodCard() {
    // The signature is made over the very string stored as certString, and caMod belongs to the
    // key that signed it. The switches and the exponent 010001 (65537) keep the fake's defaults. A
    // test that wants a failure spoils one of these afterwards.
    auto card = std::make_unique<FakeCryptoCard>();
    const std::string cert = holderCertString();
    card->certificate = {{"certString", cert},
                         {"cert", caSignature(cert, Padding::LeadingZeroes)},
                         {"caKeyVersion", "01"}};
    card->token = {{"tokenID", "GPK16000"}, {"issuerID", "Haldenfeld"}};
    card->caMod = caKey().modulus;
    return card;
}

// The order of the members matters: the notifier is there before the page is built, so a box shown
// by the constructor is recorded, and stack exists before its address is passed on as the parent.
class CardInfoPage : public testing::Test {
protected:
    RecordingNotifier notifier;
    PageEventRecorder stack;
    FCardInfo* page = new FCardInfo(&stack, "fCardInfo");
};

// The name expected here is that of the private service's first reader; the box for a card that
// does not open repeats it.
TEST_F(CardInfoPage, FindsTheFirstReaderAtConstruction) {
    EXPECT_EQ(page->getReaderName(), "Virtual PCD 00 00");
    EXPECT_TRUE(notifier.shown.isEmpty());
}

TEST_F(CardInfoPage, ACompleteReadFillsThePageAndChecksTheCertificate) {
    auto card = goodCard();
    page->doInit("4711", card.get());
    EXPECT_TRUE(notifier.shown.isEmpty());
    EXPECT_EQ(card->pinSeen, "4711");
    EXPECT_EQ(page->le_certSN->text(), "16000004");
    EXPECT_EQ(page->le_certValidSince->text(), "20250301");
    EXPECT_EQ(page->le_certValidUntil->text(), "20300228");
    EXPECT_EQ(page->le_subjectSN->text(), "ST1600004");
    EXPECT_TRUE(page->le_subjectCN->text().contains("Yildiz"));
    EXPECT_EQ(page->lineEdit_cardSN_2->text(), "0102030405060708");
    EXPECT_EQ(page->lineEdit_cardType_2->text(), "GPK16000");
    EXPECT_EQ(page->lineEdit_issuer_2->text(), "Haldenfeld");
    // The pane is checked at its start, in between and at its end: the signature comes first and
    // the verdict last, with the holder's and the CA's modulus somewhere between.
    const QString pane = page->tb_cert->toPlainText();
    EXPECT_TRUE(
        pane.startsWith("Zertifikat: \n" + QString::fromStdString(card->certificate["cert"])));
    EXPECT_TRUE(pane.contains("Öffentlicher Schlüssel des Empfängers\nModulus: \n" +
                              QString::fromStdString(holderMod)));
    EXPECT_TRUE(pane.contains(QString::fromStdString(caKey().modulus)));
    EXPECT_TRUE(pane.endsWith("Das Zertifikat ist in Ordnung. \n(Verifizierung mit dem "
                              "öffentl. Schlüssel der CA erfolgreich.) "));
    EXPECT_EQ(card->closed, 1) << "the page closes the card after a complete read";
}

// Each row breaks one step; the box names that step, and what was read before it stays.
TEST_F(CardInfoPage, AFailingStepIsReportedWithItsText) {
    struct Row {
        const char* name;
        std::function<void(FakeCryptoCard&)> breakIt;
        QString box; // empty: no box
        bool certificateShown;
        bool serialShown;
    };
    // The rows follow the order in which the page works, so the two flags turn true as the failure
    // moves later. The signature rows at the end keep both true, since everything has been read by
    // then.
    const Row rows[] = {
        {"card does not open", [](FakeCryptoCard& c) { c.opens = false; },
         "Es konnte keine Verbindung zur Chipkarte aufgebaut werden (Leser: Virtual PCD 00 00).",
         false, false},
        {"wrong PIN, certificate readable", [](FakeCryptoCard& c) { c.pinAccepted = false; }, "",
         true, true},
        {"wrong PIN, certificate unreadable",
         [](FakeCryptoCard& c) {
             // A rejected PIN alone gives no box, as the row before shows. Its text appears only
             // in front of the message about the unreadable certificate.
             c.pinAccepted = false;
             c.certificateReadable = false;
         },
         "Das Verifizieren der PIN ist fehlgeschlagen.\nLesen der Zertifikatsdaten-Daten "
         "fehlgeschlagen.",
         false, false},
        {"certificate unreadable", [](FakeCryptoCard& c) { c.certificateReadable = false; },
         "Lesen der Zertifikatsdaten-Daten fehlgeschlagen.", false, false},
        {"certificate string malformed",
         [](FakeCryptoCard& c) { c.certificate["certString"] = "9073000135"; },
         "Analyse der Zertifikatsdaten fehlgeschlagen.", false, false},
        {"serial number unreadable", [](FakeCryptoCard& c) { c.serialReadable = false; },
         "Lesen der Kartenseriennummer fehlgeschlagen.", true, false},
        {"no token information", [](FakeCryptoCard& c) { c.tokenReadable = false; },
         "Lesen der Daten zur Karten-Identifizierung fehlgeschlagen.", true, true},
        {"CA key unreadable", [](FakeCryptoCard& c) { c.caKeyReadable = false; },
         "Lesen des öffentlichen Schlüssels der CA fehlgeschlagen", true, true},
        {"certificate altered after signing",
         [](FakeCryptoCard& c) {
             std::string cert = holderCertString();
             // These digits are ASCII for 16000004, the certificate's serial number, and the last
             // one becomes a 5. The length stays the same, so the string can still be parsed and
             // only the hash differs from the signed one. Were the digits not found, replace would
             // throw instead of leaving the certificate intact.
             cert.replace(cert.find("3136303030303034"), 16, "3136303030303035");
             c.certificate["certString"] = cert;
         },
         " Fehler!!! \nDas Zertifikat wurde nicht verifiziert!", true, true},
        {"hash behind foreign bytes",
         [](FakeCryptoCard& c) {
             // The block still ends in the right hash, so a comparison of the last 20 bytes alone
             // would accept it. The expected box requires that the bytes before the hash count
             // too.
             c.certificate["cert"] = caSignature(holderCertString(), Padding::ForeignBytes);
         },
         " Fehler!!! \nDas Zertifikat wurde nicht verifiziert!", true, true},
        {"PKCS #1 type 1 signature",
         [](FakeCryptoCard& c) {
             // The second accepted padding: goodCard() signs with leading zeroes, this row with 00
             // 01 FF ... 00, and neither may raise a box.
             c.certificate["cert"] = caSignature(holderCertString(), Padding::Pkcs1Type1);
         },
         "", true, true},
    };
    // All rows run on the same page, each with a fresh card. A row that expects empty fields after
    // one that filled them therefore also checks that doInit clears what an earlier read left
    // behind.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = goodCard();
        row.breakIt(*card);
        notifier.shown.clear();
        page->doInit("1234", card.get());
        if (row.box.isEmpty()) {
            EXPECT_TRUE(notifier.shown.isEmpty());
        } else {
            // Stops the test here if the count is wrong, because the next lines index the first
            // box.
            ASSERT_EQ(notifier.shown.size(), 1);
            EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Critical);
            EXPECT_EQ(notifier.shown[0].caption, "Haldenfeld");
            EXPECT_EQ(notifier.shown[0].text, row.box);
            EXPECT_EQ(card->closed, 0) << "a failing read leaves the card to the main window";
        }
        EXPECT_EQ(page->le_certSN->text().isEmpty(), !row.certificateShown);
        EXPECT_EQ(page->lineEdit_cardSN_2->text().isEmpty(), !row.serialShown);
        // When the verification fails, the pane breaks off after the heading of the check, with no
        // verdict behind it.
        if (row.box.startsWith(" Fehler!!!")) {
            EXPECT_TRUE(page->tb_cert->toPlainText().endsWith("\n Test des Zertifikats: "));
        }
    }
}

// No event loop runs in this test, so a posted event would not have arrived when click() returns.
// The hook asks the page for its event during the delivery and gets 0; the same question after the
// click gets 10.
TEST_F(CardInfoPage, AbortIsDeliveredBeforeTheClickReturns) {
    // Starts at a value the page does not report here, so the 0 expected below also proves that
    // the hook ran.
    int codeWhileHandling = -1;
    stack.whileHandling = [&](const PageEventRecorder::Entry&) {
        QString text;
        page->getPXEvent(codeWhileHandling, text);
    };
    page->pb_abort->click();
    ASSERT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageAborted});
    EXPECT_EQ(codeWhileHandling, 0);
    int code = 0;
    // Filled beforehand to show that getPXEvent empties the text and does not merely leave it
    // alone.
    QString text = "x";
    page->getPXEvent(code, text);
    EXPECT_EQ(code, 10);
    EXPECT_EQ(text, QString());
}

} // namespace
