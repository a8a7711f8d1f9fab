// The card-information page on the simulated GPK16000 student card, through the private pcscd,
// vpcd's reader and the card bridge, with the GPK16000 profile as the main window opens it.
#include "apxccgpk16000v4.h"
#include "eventrecorder.h"
#include "fcardinfo.h"
#include "pcsctestsupport.h"
#include "recordingnotifier.h"
#include "simcardtext.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "vpcdbridge.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The institution keys of the fixture card (tests/fixtures/cards/make-gpk-profile-cards.py).
class StudentCard : public APXCCGPK16000V4 {
public:
    explicit StudentCard(ADevice* device) : APXCCGPK16000V4(device, 0) {
        setProfileName("testgpk16000");
        setSecrets();
    }
    int setSecrets() override {
        secMesKeys["3F10"] = "0A6E3B9D72C1F54E8B3D06A9E27C1F45";
        secMesKeys["3F11"] = "5D91F06C3A7E2B84C0E5D93A16F8B72D";
        codesMF[3] = "E54A0C7F93B1D268A0F7C35E1B49D6C2";
        codesMF[5] = "7F2C91E04B6DA38C5E0B72F9D13A46E8";
        return 1;
    }
};

std::unique_ptr<SimCard> studentCard() {
    return SimCardText::buildFromFile(std::string(CARD_FIXTURES) + "/gpk16000-profile.card");
}

using CardInfoOnTheCard = PcscTest;

TEST_F(CardInfoOnTheCard, ReadsTheStudentCardAndVerifiesItsCertificate) {
    auto simulated = studentCard();
    SimTap tap(simulated.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    RecordingNotifier notifier;
    PageEventRecorder stack;
    auto* page = new FCardInfo(&stack, "fCardInfo");
    ASSERT_EQ(page->getReaderName(), QString::fromStdString(reader0));
    {
        TDeviceManager manager;
        ADevice* device = nullptr;
        ASSERT_EQ(manager.openDevice(&device, reader0), 1);
        auto card = std::make_unique<StudentCard>(device);
        // What the main window does: open, the page, close whatever the page did.
        ASSERT_EQ(card->open(), 1);
        page->doInit("1234", card.get());
        card->close();
        card.reset();
        TDeviceManager::closeDevice(&device);
    }
    bridge.remove();

    for (const auto& box : notifier.shown)
        ADD_FAILURE() << box.text.toStdString();
    EXPECT_EQ(page->lineEdit_cardSN_2->text(), "0102030405060708");
    EXPECT_EQ(page->lineEdit_cardType_2->text(), "GPK16000V3");
    EXPECT_EQ(page->lineEdit_issuer_2->text(), "DE1080D6");
    EXPECT_EQ(page->le_certValidSince->text(), "20260101");
    EXPECT_EQ(page->le_certValidUntil->text(), "20291231");
    EXPECT_EQ(page->le_subjectSN->text(), "4711");
    EXPECT_TRUE(page->le_certSN->text().startsWith("STUD"));
    EXPECT_TRUE(page->tb_cert->toPlainText().endsWith(
        "Das Zertifikat ist in Ordnung. \n(Verifizierung mit dem öffentl. Schlüssel der CA "
        "erfolgreich.) "));
}

} // namespace
