// The reader watch over the whole PC/SC path: a private pcscd, vpcd's reader and the simulated
// fixture cards behind the reader bridge.
#include "../card/device/pcsctestsupport.h"
#include "eventrecorder.h"
#include "recordingnotifier.h"
#include "simcardtext.h"
#include "simtap.h"
#include "tmaintenancethread.h"
#include "vpcdbridge.h"
#include "waituntil.h"
#include "webdeskevents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

std::string fixture(const std::string& file) {
    std::ifstream in(std::string(CARD_FIXTURES) + "/" + file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The serial number that the fixture tool wrote beside the card.
std::string expectedSerial(const std::string& name) {
    std::istringstream in(fixture(name + ".expect"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("cardSN=", 0) == 0)
            return line.substr(7);
    return {};
}

// A fixture card that stands in reader 0 while the object lives.
struct InsertedCard {
    explicit InsertedCard(const std::string& name)
        : sim(SimCardText::build(fixture(name + ".card"))), tap(sim.get()),
          bridge(tap, vpcdPort(0)) {
        EXPECT_TRUE(bridge.insert());
        EXPECT_TRUE(waitForCard(reader0, true));
    }
    ~InsertedCard() { remove(); }
    void remove() {
        if (bridge.isInserted()) {
            bridge.remove();
            EXPECT_TRUE(waitForCard(reader0, false));
        }
    }
    std::unique_ptr<SimCard> sim;
    SimTap tap;
    VpcdBridge bridge;
};

TMaintenanceThread::Timings fast() {
    TMaintenanceThread::Timings t;
    t.secondMs = 50;
    t.initializeRetryMs = 1;
    t.checkFirstRetryMs = 1;
    t.checkSecondRetryMs = 1;
    return t;
}

const QString kFehler = QStringLiteral("Fehler");

class MaintenanceThreadTest : public PcscTest {
protected:
    void TearDown() override {
        thread.reset();
        EXPECT_EQ(notifier.messages().size(), expectedBoxes);
    }
    void start(TMaintenanceThread::Timings timings = fast()) {
        thread = std::make_unique<TMaintenanceThread>(&events, timings);
        thread->setReaderName(reader0);
        thread->start();
    }
    // Waits some poll cycles and tells whether any event came.
    bool quietFor(int cycles) {
        const auto before = events.received.size();
        return !waitUntil([&] { return events.received.size() > before; }, cycles * 50);
    }

    EventRecorder events;
    RecordingNotifier notifier;
    std::unique_ptr<TMaintenanceThread> thread;
    qsizetype expectedBoxes = 0;
};

// The interval as constructed.
TEST_F(MaintenanceThreadTest, InsertAndRemoveAtTheRealInterval) {
    start(TMaintenanceThread::Timings());
    thread->setEnabled(1);
    InsertedCard card("gpk2000");
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }, 2000 + 1000));
    EXPECT_EQ(thread->getCardState(), 1);
    card.remove();
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardRemoved); }, 2000 + 1000));
    EXPECT_EQ(events.codes(), (QList<int>{WebDeskEvent::cardInserted, WebDeskEvent::cardRemoved}));
    EXPECT_EQ(thread->isEnabled(), 0);
    EXPECT_EQ(thread->getCardState(), -1);
}

// Between its cycles the thread waits on the reader: with a pause of ten minutes, turning
// polling on, a card coming and a card going are each reported within seconds.
TEST_F(MaintenanceThreadTest, ChangesEndTheLongPause) {
    TMaintenanceThread::Timings slow = fast();
    slow.secondMs = 600000;
    start(slow);
    ASSERT_TRUE(waitUntil([&] { return thread->isRunning() == 1; }));
    thread->setEnabled(1);
    {
        InsertedCard card("gpk2000");
        ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }));
        EXPECT_EQ(thread->getCardState(), 1);
        card.remove();
        ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardRemoved); }));
    }
    EXPECT_EQ(events.codes(), (QList<int>{WebDeskEvent::cardInserted, WebDeskEvent::cardRemoved}));
    EXPECT_EQ(thread->isEnabled(), 0);
    // The next card waits for the flow, which turns polling on again.
    InsertedCard next("gpk8000-older");
    EXPECT_TRUE(quietFor(8));
    thread->setEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return events.received.size() == 3; }));
    EXPECT_EQ(events.received.back().code, WebDeskEvent::cardInserted);
    thread->stop();
    EXPECT_TRUE(thread->wait(QDeadlineTimer(20000)));
}

TEST_F(MaintenanceThreadTest, PollingOffPostsNothingUntilAFlowTurnsItOn) {
    start();
    InsertedCard card("gpk2000");
    EXPECT_TRUE(quietFor(8));
    EXPECT_EQ(thread->getCardState(), -1);

    // A card already in the reader is reported at the first enabled cycle.
    thread->setEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }));
    // The same card with polling turned off and on again is not reported twice.
    thread->setEnabled(0);
    thread->setEnabled(1);
    EXPECT_TRUE(quietFor(8));

    // Removal turns polling off: the next card waits for the flow.
    card.remove();
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardRemoved); }));
    EXPECT_EQ(thread->isEnabled(), 0);
    InsertedCard next("gpk8000-older");
    EXPECT_TRUE(quietFor(8));
    thread->setEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return events.received.size() == 3; }));
    EXPECT_EQ(events.codes(), (QList<int>{WebDeskEvent::cardInserted, WebDeskEvent::cardRemoved,
                                          WebDeskEvent::cardInserted}));
}

struct ReaderRow {
    const char* name;
    std::string reader;
    std::string text;
};
void PrintTo(const ReaderRow& row, std::ostream* out) {
    *out << row.name;
}

class ReaderMissingTest : public MaintenanceThreadTest,
                          public testing::WithParamInterface<ReaderRow> {};

TEST_P(ReaderMissingTest, Posts1520WithCode10AndTurnsPollingOff) {
    start();
    thread->setReaderName(GetParam().reader);
    thread->setEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::readerError); }));
    std::string text;
    int code = 0;
    thread->getStatus(text, code);
    EXPECT_EQ(code, 10);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(thread->isEnabled(), 0);
    EXPECT_EQ(events.codes(), QList<int>{WebDeskEvent::readerError});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderMissingTest,
    testing::Values(ReaderRow{"UnknownName", "Kein Leser",
                              "Verbindungsaufbau zum Leser Kein Leser fehlgeschlagen"},
                    // An empty name looks for a reader with a card, and none holds one.
                    ReaderRow{"EmptyNameNoCard", "",
                              "Verbindungsaufbau zum Leser  fehlgeschlagen"}),
    [](const testing::TestParamInfo<ReaderRow>& info) { return std::string(info.param.name); });

// A reader name given again after a failure reopens nothing until it differs.
TEST_F(MaintenanceThreadTest, ANewReaderNameIsOpenedAtTheNextEnabledCycle) {
    start();
    thread->setReaderName("Kein Leser");
    thread->setEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::readerError); }));
    InsertedCard card("gpk2000");
    thread->setReaderName(reader0);
    thread->setEnabled(1);
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }));
    std::string text;
    int code = -1;
    thread->getStatus(text, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "");
}

TEST_F(MaintenanceThreadTest, KeepsTheLogonCardAndSeesItSwapped) {
    start();
    thread->setEnabled(1);
    auto card = std::make_unique<InsertedCard>("gpk2000");
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }));

    // Before a number is kept every check passes.
    EXPECT_EQ(thread->checkCardSerial(), 1);
    ASSERT_EQ(thread->initializeCardSN(), 1);
    EXPECT_EQ(thread->getInitialCardSN().toStdString(), expectedSerial("gpk2000"));
    EXPECT_EQ(thread->checkCardSerial(), 1);
    EXPECT_TRUE(notifier.messages().isEmpty());

    // The flow has turned polling off; another card takes the first one's place.
    thread->setEnabled(0);
    card.reset();
    InsertedCard other("gpk8000-older");
    ASSERT_NE(expectedSerial("gpk8000-older"), expectedSerial("gpk2000"));
    EXPECT_EQ(thread->checkCardSerial(), 0);
    expectedBoxes = 1;
    ASSERT_EQ(notifier.messages().size(), 1);
    const auto box = notifier.messages().front();
    EXPECT_EQ(box.icon, ANotifier::Icon::Critical);
    EXPECT_EQ(box.caption, kFehler);
    EXPECT_EQ(box.text, QStringLiteral("Anscheinend wurde die Chipkarte getauscht!\n\n"
                                       "Veskor wird aus Sicherheitsgründen beendet."));
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardRemoved); }));
    EXPECT_EQ(thread->getCardState(), -1);
    // The kept number stays for the next check.
    EXPECT_EQ(thread->getInitialCardSN().toStdString(), expectedSerial("gpk2000"));
}

// The window ends the client from within the box's event loop and deletes the thread there: the
// check then answers 0 without touching the thread.
TEST_F(MaintenanceThreadTest, ABoxThatEndsTheClientTakesTheThreadWithIt) {
    struct EndingNotifier : RecordingNotifier {
        std::unique_ptr<TMaintenanceThread>* thread = nullptr;
        int show(const Message& message) override {
            thread->reset();
            return RecordingNotifier::show(message);
        }
    };
    start();
    thread->setEnabled(1);
    auto card = std::make_unique<InsertedCard>("gpk2000");
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }));
    ASSERT_EQ(thread->initializeCardSN(), 1);
    thread->setEnabled(0);
    card.reset();
    InsertedCard other("gpk8000-older");

    EndingNotifier ending;
    ending.thread = &thread;
    TMaintenanceThread* checked = thread.get();
    EXPECT_EQ(checked->checkCardSerial(), 0);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(ending.messages().size(), 1);
    EXPECT_TRUE(quietFor(8));
    EXPECT_EQ(events.codes(), QList<int>{WebDeskEvent::cardInserted});
}

// A card without the serial-number file in the reader, after the logon card's number was kept.
TEST_F(MaintenanceThreadTest, AnUnreadableCardEndsTheSession) {
    start();
    thread->setEnabled(1);
    auto card = std::make_unique<InsertedCard>("gpk2000");
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardInserted); }));
    ASSERT_EQ(thread->initializeCardSN(), 1);
    thread->setEnabled(0);
    card.reset();
    InsertedCard other("m3");

    EXPECT_EQ(thread->checkCardSerial(), 0);
    expectedBoxes = 1;
    ASSERT_EQ(notifier.messages().size(), 1);
    const auto box = notifier.messages().front();
    EXPECT_EQ(box.caption, kFehler);
    EXPECT_EQ(box.text,
              QStringLiteral("Die Seriennummer Ihrer Chipkarte konnte drei mal nicht gelesen "
                             "werden!\nEventuell liegt ein Hardware-Problem vor.\n\n"
                             "Veskor wird aus Sicherheitsgründen jetzt beendet."));
    EXPECT_EQ(box.escapeButton, -1);
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardRemoved); }));
}

TEST_F(MaintenanceThreadTest, InitializingWithoutAReaderFailsTenTimes) {
    start();
    EXPECT_EQ(thread->initializeCardSN(), 0);
    expectedBoxes = 1;
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_EQ(notifier.messages().front().text,
              QStringLiteral("Die Karte wurde nicht richtig erkannt.\n\n"
                             "Veskor wird aus Sicherheitsgründen beendet."));
    EXPECT_TRUE(thread->getInitialCardSN().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return events.has(WebDeskEvent::cardRemoved); }));
    EXPECT_EQ(events.codes(), QList<int>{WebDeskEvent::cardRemoved});
}

// Stopping cuts the pause short and the owner can delete the thread at once.
TEST_F(MaintenanceThreadTest, StopEndsTheLoopWithinItsPause) {
    TMaintenanceThread::Timings slow;
    slow.secondMs = 600000;
    start(slow);
    ASSERT_TRUE(waitUntil([&] { return thread->isRunning() == 1; }));
    thread->stop();
    EXPECT_TRUE(thread->wait(QDeadlineTimer(20000)));
    EXPECT_EQ(thread->isRunning(), 0);
}

} // namespace
