// The window's card flows against a real pcscd: the simulated fixture cards go into reader 0,
// the maintenance thread reports them, and the window identifies them, asks for the PIN,
// changes it and shows the card's data. One window per process (see test_fwebdesk_pcsc.cpp).
#include "fcardinfo.h"
#include "fdefaultwebscreen.h"
#include "fpinchange.h"
#include "fpinrequest.h"
#include "institutioncards.h"
#include "pcsctestsupport.h"
#include "recordingnotifier.h"
#include "recordingwebdesk.h"
#include "simcardtext.h"
#include "vpcdbridge.h"
#include "webdeskevents.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

const QString kInformation = QStringLiteral("Information");

// A simulated card standing in reader 0 while the object lives.
struct InsertedCard {
    explicit InsertedCard(std::unique_ptr<SimCard> card)
        : sim(std::move(card)), bridge(*sim, vpcdPort(0)) {
        EXPECT_TRUE(bridge.insert());
        EXPECT_TRUE(waitForCard(reader0, true));
    }
    ~InsertedCard() {
        bridge.remove();
        EXPECT_TRUE(waitForCard(reader0, false));
    }
    std::unique_ptr<SimCard> sim;
    VpcdBridge bridge;
};

std::unique_ptr<SimCard> stackCard(const std::string& file) {
    return SimCardText::build(institutioncards::fixture("stack/" + file));
}

// A value that the fixture tool wrote beside the card.
std::string expected(const std::string& card, const std::string& key) {
    std::istringstream in(institutioncards::fixture(card + ".expect"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

class CardFlows : public PcscTest {
protected:
    void SetUp() override {
        PcscTest::SetUp();
        if (HasFatalFailure())
            return;
        folder.writeConfig(configWithReader(QByteArray::fromStdString(reader0)));
        window = std::make_unique<RecordingWebDesk>();
        // The boxes are compared with the system's own German texts.
        window->changeLanguage(QStringLiteral("deu"));
        ASSERT_TRUE(window->waitForEvent(WebDeskEvent::stepDone));
        ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::waitingForCard; }));
    }
    void TearDown() override { window.reset(); }

    // Waits for an event that arrives after the first `from` events; false at the deadline.
    bool eventAfter(std::size_t from, int code, int timeoutMs = 5000) {
        return waitUntil(
            [&] {
                for (std::size_t i = from; i < window->events.size(); ++i)
                    if (window->events[i].first == code)
                        return true;
                return false;
            },
            timeoutMs);
    }
    std::vector<int> codesAfter(std::size_t from) {
        std::vector<int> codes;
        for (std::size_t i = from; i < window->events.size(); ++i)
            codes.push_back(window->events[i].first);
        return codes;
    }
    // The card leaves the reader; the window ends the session and waits for the next card.
    void takeOut(std::unique_ptr<InsertedCard>& card) {
        const std::size_t from = window->events.size();
        card.reset();
        ASSERT_TRUE(eventAfter(from, WebDeskEvent::cardRemoved));
        ASSERT_TRUE(waitUntil([&] {
            return window->getState() == WebDeskState::finishingSession ||
                   window->getState() == WebDeskState::waitingForCard;
        }));
        if (window->getState() == WebDeskState::finishingSession) {
            window->setState(WebDeskState::waitingForCard);
            window->waitForCard();
        }
    }
    // Inserts the card and waits until the window has identified it (1518) or not (1519).
    int insertAndIdentify(std::unique_ptr<InsertedCard>& card, std::unique_ptr<SimCard> sim) {
        const std::size_t from = window->events.size();
        card = std::make_unique<InsertedCard>(std::move(sim));
        // The maintenance thread polls once a second and reports after a further second.
        if (!eventAfter(from, WebDeskEvent::cardInserted, 3000))
            return 0;
        if (!waitUntil([&] {
                const auto codes = codesAfter(from);
                return std::find(codes.begin(), codes.end(), WebDeskEvent::cardRecognised) !=
                           codes.end() ||
                       std::find(codes.begin(), codes.end(), WebDeskEvent::cardNotRecognised) !=
                           codes.end();
            }))
            return 0;
        const auto codes = codesAfter(from);
        return std::find(codes.begin(), codes.end(), WebDeskEvent::cardRecognised) != codes.end()
                   ? WebDeskEvent::cardRecognised
                   : WebDeskEvent::cardNotRecognised;
    }
    FPINRequest* pinPage() {
        return window->findChild<FPINRequest*>(QStringLiteral("fPINRequest"));
    }
    FPINChange* pinChangePage() {
        return window->findChild<FPINChange*>(QStringLiteral("fPINChange"));
    }
    FCardInfo* cardInfoPage() { return window->findChild<FCardInfo*>(QStringLiteral("fCardInfo")); }
    // From the logged-on state: the toolbar's PIN change, the three fields and OK. Returns the
    // event the flow ended with (1503 or 1504) and the box it showed.
    std::pair<int, QString> changePin(const QString& oldPin, const QString& newPin) {
        window->setState(WebDeskState::loggedOn);
        window->tbPINChangeClicked();
        EXPECT_TRUE(waitUntil([&] { return window->currentPage() == pinChangePage(); }));
        EXPECT_EQ(window->getState(), WebDeskState::loggedOnPinChangePage);
        FPINChange* page = pinChangePage();
        page->LineEdit_oldPIN->setText(oldPin);
        page->LineEdit_newPIN1->setText(newPin);
        page->LineEdit_newPIN2->setText(newPin);
        const std::size_t from = window->events.size();
        const qsizetype boxes = notifier.messages().size();
        page->pb_ok->click();
        EXPECT_TRUE(waitUntil([&] {
            return eventAfter(from, WebDeskEvent::stepDone, 0) ||
                   eventAfter(from, WebDeskEvent::stepFailed, 0);
        }));
        const auto shown = notifier.messages();
        EXPECT_EQ(shown.size(), boxes + 1);
        if (shown.size() != boxes + 1)
            return {0, QString()};
        EXPECT_EQ(shown.back().caption, kInformation);
        return {eventAfter(from, WebDeskEvent::stepDone, 0) ? WebDeskEvent::stepDone
                                                            : WebDeskEvent::stepFailed,
                shown.back().text};
    }

    RecordingNotifier notifier;
    InTemporaryFolder folder{QStringLiteral(TRANSLATIONS_DIR)};
    std::unique_ptr<RecordingWebDesk> window;
};

// Every card family the system supports is identified and leads to the PIN page; a card with an
// ATR of no family is refused with the card open's message.
TEST_F(CardFlows, IdentifiesEverySupportedCardAndRefusesAnUnknownOne) {
    std::unique_ptr<InsertedCard> card;
    for (const auto& family : institutioncards::stackCards()) {
        SCOPED_TRACE(family.file);
        const qsizetype boxes = notifier.messages().size();
        ASSERT_EQ(insertAndIdentify(card, stackCard(family.file)), WebDeskEvent::cardRecognised);
        // 1518 starts the logon: the PIN page with the card's PIN length.
        ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::logonPinPage; }));
        EXPECT_EQ(window->currentPage(), pinPage());
        bool known = false;
        int length = 0;
        window->getPINLength(known, length);
        EXPECT_TRUE(known);
        bool pageKnown = false;
        int pageLength = -1;
        pinPage()->getPinLength(pageKnown, pageLength);
        EXPECT_EQ(pageKnown, known);
        EXPECT_EQ(pageLength, length);
        EXPECT_EQ(pinPage()->tl_description->text(), QStringLiteral("Geben Sie Ihre PIN ein"));
        EXPECT_EQ(notifier.messages().size(), boxes);
        takeOut(card);
    }

    const qsizetype boxes = notifier.messages().size();
    ASSERT_EQ(insertAndIdentify(card, testCard()), WebDeskEvent::cardNotRecognised);
    ASSERT_EQ(notifier.messages().size(), boxes + 1);
    EXPECT_EQ(notifier.messages().back().caption, kInformation);
    EXPECT_EQ(notifier.messages().back().text, QStringLiteral("Die Karte wird nicht unterstützt"));
    EXPECT_TRUE(waitUntil([&] {
        return window->getState() == WebDeskState::finishingSession ||
               window->getState() == WebDeskState::waitingForCard;
    }));
}

// The reader cannot be opened, twice over: the box names the configured reader, or the first
// available one when none is configured.
TEST_F(CardFlows, ReaderThatCannotBeOpenedIsNamedInTheBox) {
    struct Row {
        QString configured;
        QString shown;
    } rows[] = {{QStringLiteral("Kein Leser"), QStringLiteral("Kein Leser")},
                // An empty name takes the first reader holding a card, and none holds one.
                {QString(), QStringLiteral("1. verfügbarer Leser")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        window->setReaderName(row.configured);
        const std::size_t from = window->events.size();
        const qsizetype boxes = notifier.messages().size();
        window->identifyCard();
        ASSERT_TRUE(eventAfter(from, WebDeskEvent::cardNotRecognised));
        EXPECT_EQ(codesAfter(from), std::vector<int>{WebDeskEvent::cardNotRecognised});
        ASSERT_EQ(notifier.messages().size(), boxes + 1);
        EXPECT_EQ(notifier.messages().back().caption, kInformation);
        EXPECT_EQ(notifier.messages().back().text,
                  QStringLiteral("Fehler bei der Kommunikation mit dem Leser:\n") + row.shown);
    }
}

// The PIN page as the logon and the gui server's renewal put it up: toolbar mode 3, the PIN
// length of the card, with and without countdown.
TEST_F(CardFlows, InitiateLoginWithAndWithoutCountdown) {
    window->setPINLength(true, 5);
    window->initiateLogin(0);
    EXPECT_EQ(window->currentPage(), pinPage());
    EXPECT_EQ(pinPage()->le_pin->maxLength(), 5);
    EXPECT_EQ(pinPage()->tl_description->text(), QStringLiteral("Geben Sie Ihre PIN ein"));
    EXPECT_EQ(pinPage()->getRemainingTime(), 0);
    EXPECT_TRUE(pinPage()->groupBox5->title().isEmpty());
    for (const char* name : {"tbLogon", "tbLogout", "tbConfig", "tbPINChange", "tbCardInfo"})
        EXPECT_FALSE(window->button(name)->isEnabled()) << name;

    window->setPINLength(false, 0);
    window->initiateLogin(30);
    EXPECT_EQ(window->currentPage(), pinPage());
    EXPECT_EQ(pinPage()->getRemainingTime(), 30);
    EXPECT_TRUE(pinPage()->groupBox5->title().contains(QStringLiteral("30")));
    // The page counts down and reports the time-out itself.
    ASSERT_TRUE(waitUntil([&] { return pinPage()->getRemainingTime() < 30; }, 3000));

    // A request without countdown stops the one still running, and an entered PIN ends the
    // countdown of its page: no time-out follows either into the next step.
    window->initiateLogin(0);
    EXPECT_EQ(pinPage()->getRemainingTime(), 0);
    EXPECT_TRUE(pinPage()->groupBox5->title().isEmpty());
    window->initiateLogin(1);
    pinPage()->le_pin->setText(QStringLiteral("1234"));
    const std::size_t from = window->events.size();
    pinPage()->pb_ok->click();
    ASSERT_TRUE(eventAfter(from, WebDeskEvent::pageOk));
    EXPECT_FALSE(eventAfter(from, WebDeskEvent::timeOut, 2500));
}

// The PIN change of a logged-on user: a wrong current PIN, then the right one; the card
// information then reads the card with the new PIN.
TEST_F(CardFlows, PinChangeWrongThenRightThenCardInfoWithTheNewPin) {
    std::unique_ptr<InsertedCard> card;
    ASSERT_EQ(insertAndIdentify(card, stackCard("gpk8000-older.card")),
              WebDeskEvent::cardRecognised);
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::logonPinPage; }));
    // The PIN as the user entered it for the logon, in a buffer of its own as the page holds it.
    pinPage()->setPin(QString::fromLatin1("1234"));
    const std::size_t start = window->events.size();

    const auto wrong = changePin(QStringLiteral("4321"), QStringLiteral("5678"));
    EXPECT_EQ(wrong.first, WebDeskEvent::stepFailed);
    EXPECT_EQ(
        wrong.second,
        QStringLiteral("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: 2"));
    EXPECT_EQ(pinPage()->getPin(), QStringLiteral("1234"));

    const auto right = changePin(QStringLiteral("1234"), QStringLiteral("5678"));
    EXPECT_EQ(right.first, WebDeskEvent::stepDone);
    EXPECT_EQ(right.second, QStringLiteral("Die PIN Änderung war erfolgreich"));
    EXPECT_EQ(pinPage()->getPin(), QStringLiteral("5678"));
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    // The card's PIN length is known: no code 0 besides the flow's events.
    const auto codes = codesAfter(start);
    EXPECT_EQ(std::find(codes.begin(), codes.end(), 0), codes.end());

    // Card information: the page is filled from the card, and the card took the new PIN (a
    // failed verification would show a box).
    const qsizetype boxes = notifier.messages().size();
    window->tbCardInfoClicked();
    ASSERT_TRUE(waitUntil([&] { return window->currentPage() == cardInfoPage(); }));
    EXPECT_EQ(window->getState(), WebDeskState::cardInfoShown);
    EXPECT_EQ(notifier.messages().size(), boxes);
    FCardInfo* page = cardInfoPage();
    EXPECT_EQ(page->lineEdit_cardSN_2->text().toStdString(), expected("gpk8000-older", "cardSN"));
    EXPECT_EQ(page->le_certSN->text().toStdString(), expected("gpk8000-older", "certSerialNr"));
    EXPECT_EQ(page->le_subjectCN->text(), QStringLiteral("Müller,Anna"));
}

// Wrong current PINs count the card's tries down to the blocked PIN; the blocked card then
// refuses even the right one.
TEST_F(CardFlows, WrongPinsUntilTheCardIsBlocked) {
    std::unique_ptr<InsertedCard> card;
    ASSERT_EQ(insertAndIdentify(card, stackCard("gpk8000-older.card")),
              WebDeskEvent::cardRecognised);
    ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::logonPinPage; }));
    const QString triesLeft =
        QStringLiteral("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: ");
    const QString blocked = QStringLiteral("Die PIN ist nach mehrmaliger Fehleingabe gesperrt");
    const struct {
        const char* oldPin;
        QString box;
    } attempts[] = {
        {"4321", triesLeft + QLatin1Char('2')},
        {"4321", triesLeft + QLatin1Char('1')},
        {"4321", blocked},
        {"1234", blocked},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.box.toStdString());
        const auto answer = changePin(QString::fromLatin1(attempt.oldPin), QStringLiteral("5678"));
        EXPECT_EQ(answer.first, WebDeskEvent::stepFailed);
        EXPECT_EQ(answer.second, attempt.box);
        ASSERT_TRUE(waitUntil([&] { return window->getState() == WebDeskState::loggedOn; }));
    }
}

// Without a card object neither flow touches a card: the PIN change says so, and the card
// information posts its failure code, which changes nothing.
TEST_F(CardFlows, WithoutACardObject) {
    const std::size_t start = window->events.size();
    const auto none = changePin(QStringLiteral("1234"), QStringLiteral("5678"));
    EXPECT_EQ(none.first, WebDeskEvent::stepFailed);
    EXPECT_EQ(none.second, QStringLiteral("Die Karte ist nicht erkannt worden."));
    // The PIN length is not known: the page also posts code 0, which the window passes over.
    const auto codes = codesAfter(start);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0), codes.end());

    const std::size_t from = window->events.size();
    const QWidget* before = window->currentPage();
    window->setState(WebDeskState::loggedOn);
    window->tbCardInfoClicked();
    ASSERT_TRUE(eventAfter(from, 13));
    EXPECT_EQ(window->currentPage(), before);
    EXPECT_EQ(window->getState(), WebDeskState::cardInfoShown);
}

// The web screen's navigation state reaches the toolbar through event 1527; keys the window
// has no button for are passed over, and a key that is missing leaves its button as it was.
TEST_F(CardFlows, BrowserMenuModeOnTheToolbar) {
    auto* screen = window->findChild<FDefaultWebScreen*>(QStringLiteral("fDefaultWebScreen"));
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before);
        for (const char* name : {"tbHome", "tbBack", "tbForward", "tbStop", "tbCloseTab"})
            window->button(name)->setEnabled(before);
        screen->setBrowserMenueMode({{"home", !before},
                                     {"back", !before},
                                     {"forward", before},
                                     {"close", !before},
                                     {"refresh", !before}});
        EXPECT_EQ(window->button("tbHome")->isEnabled(), !before);
        EXPECT_EQ(window->button("tbBack")->isEnabled(), !before);
        EXPECT_EQ(window->button("tbForward")->isEnabled(), before);
        EXPECT_EQ(window->button("tbCloseTab")->isEnabled(), !before);
        EXPECT_EQ(window->button("tbStop")->isEnabled(), before);
    }
}

} // namespace
