/*
 * Drives the PIN change page through its widgets and checks what it stores, what it sends to its
 * parent and which boxes it shows. The fixture gives the page a recording stack as parent, so its
 * events land in stack.received, while its message boxes land in notifier.shown. A typical test
 * calls prepare to set the length rule, fills the fields or clicks, and reads the outcome with
 * getData and getLastResult. Events are sent during the click, so the tests read them without
 * running the event loop.
 */
#include "eventrecorder.h"
#include "fpinchange.h"
#include "recordingnotifier.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using PinMap = std::map<std::string, std::string>;

class PinChange : public testing::Test {
protected:
    // Focus exists only in an active window, so without this wait the hasFocus checks could fail
    // whatever the page does. A failed ASSERT here makes googletest skip the test body.
    void SetUp() override {
        stack.resize(800, 700);
        page = new FPINChange(&stack, "fPINChange");
        stack.show();
        stack.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&stack));
    }

    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // QLineEdit cuts setText to maxLength, so texts passed here must fit the cap left by the last
    // prepare.
    void fill(const QString& oldPin, const QString& newPin, const QString& repeated) {
        page->LineEdit_oldPIN->setText(oldPin);
        page->LineEdit_newPIN1->setText(newPin);
        page->LineEdit_newPIN2->setText(repeated);
    }
    QAbstractButton* checkedRadio() {
        for (QRadioButton* rb : {page->rb_oldPIN, page->rb_newPIN1, page->rb_newPIN2})
            if (rb->isChecked())
                return rb;
        return nullptr;
    }

    // Declared before the stack and therefore destroyed after it, so the recorder outlives the
    // page's parent.
    RecordingNotifier notifier;
    PageEventRecorder stack;
    FPINChange* page = nullptr;
};

// Several rows break more than one rule at once, and the expected text shows which check comes
// first. For example "1", "12", "13" with length 6 has wrong lengths and a mismatch, and the
// mismatch is reported.
TEST_F(PinChange, ChecksRunInOrderAndStopAtTheFirstRefusal) {
    struct Row {
        const char* name;
        bool known;
        int length;
        QString oldPin, newPin, repeated;
        QString refusal; // empty: accepted
    };
    const Row rows[] = {
        {"repetition empty beats wrong length", true, 6, "123456", "12", "", //
         "Es sind nicht alle Felder ausgefüllt"},
        {"current empty", false, 0, "", "1", "1", "Es sind nicht alle Felder ausgefüllt"},
        {"mismatch beats wrong lengths", true, 6, "1", "12", "13",
         "Die Eingaben für die neue PIN stimmen nicht überein"},
        {"current of wrong length", true, 6, "12345", "123456", "123456",
         "Die Eingabe für die aktuelle PIN hat die falsche Länge"},
        {"new of wrong length", true, 6, "123456", "12345", "12345",
         "Die Eingaben für die neue PIN haben die falsche Länge"},
        {"any length when unknown", false, 3, "1", "abcd", "abcd", ""},
        {"right lengths", true, 6, "123456", "654321", "654321", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        page->prepare(row.known, row.length, "");
        // The page and both recorders live on from row to row, so leftovers would spoil the counts
        // below.
        notifier.shown.clear();
        stack.received.clear();
        PinMap before;
        // Snapshot of the stored data, so that the check after a refusal holds whether or not an
        // earlier row was accepted.
        page->getData(before);
        fill(row.oldPin, row.newPin, row.repeated);
        page->pb_ok->click();
        if (!row.refusal.isEmpty()) {
            ASSERT_EQ(notifier.shown.size(), 1);
            EXPECT_EQ(notifier.shown[0].caption, "PIN ändern");
            EXPECT_EQ(notifier.shown[0].text, row.refusal);
            EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Information);
            EXPECT_TRUE(stack.received.isEmpty());
            PinMap after;
            page->getData(after);
            EXPECT_EQ(after, before);
            EXPECT_EQ(page->LineEdit_newPIN2->text(), row.repeated);
            continue;
        }
        EXPECT_TRUE(notifier.shown.isEmpty());
        ASSERT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageOk});
        PinMap data;
        page->getData(data);
        EXPECT_EQ(data, (PinMap{{"NEWPIN", row.newPin.toStdString()},
                                {"OLDPIN", row.oldPin.toStdString()}}));
    }
}

TEST_F(PinChange, EventsAreDeliveredBeforeTheClickReturnsWithTheDataInPlace) {
    page->prepare(true, 4, "");
    PinMap seenWhileHandling;
    // Stays -1 if the hook does not run, which then fails the check against 0.
    int resultWhileHandling = -1;
    // The hook runs inside the stack's event handling, while click has not yet returned, so it
    // sees the page as a parent handling pageOk would: the PINs are stored, the result is not.
    stack.whileHandling = [&](const PageEventRecorder::Entry&) {
        page->getData(seenWhileHandling);
        QString text;
        page->getLastResult(resultWhileHandling, text);
    };
    fill("1111", "2222", "2222");
    page->pb_ok->click();
    ASSERT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageOk}) << "sent, not posted";
    EXPECT_EQ(seenWhileHandling, (PinMap{{"NEWPIN", "2222"}, {"OLDPIN", "1111"}}));
    EXPECT_EQ(resultWhileHandling, 0) << "the result is recorded after the send";
    int code = 0;
    QString text;
    page->getLastResult(code, text);
    EXPECT_EQ(code, 9);

    page->pb_abort->click();
    // received is not cleared in between, so the abort shows as a second entry. Abort changes the
    // result from 9 to 10 but keeps the stored PINs.
    EXPECT_EQ(stack.codes(), (QList<int>{WebDeskEvent::pageOk, WebDeskEvent::pageAborted}));
    page->getLastResult(code, text);
    EXPECT_EQ(code, 10);
    PinMap afterAbort;
    page->getData(afterAbort);
    EXPECT_EQ(afterAbort, (PinMap{{"NEWPIN", "2222"}, {"OLDPIN", "1111"}}));
}

TEST_F(PinChange, GetDataIsEmptyBeforeTheFirstOkAndResetWipesIt) {
    // The seeded entry must vanish: getData replaces the map's content instead of adding to it.
    PinMap data{{"X", "y"}};
    page->getData(data);
    EXPECT_TRUE(data.empty());
    page->prepare(false, 0, "");
    fill("1", "2", "2");
    page->pb_ok->click();
    page->getData(data);
    EXPECT_EQ(data.size(), 2u);
    page->reset();
    page->getData(data);
    EXPECT_TRUE(data.empty());
}

TEST_F(PinChange, KnownLengthAdvancesFromFieldToFieldAndThenToOk) {
    page->prepare(true, 6, "");
    EXPECT_EQ(page->tl_description->text(), "Bitte füllen Sie die Felder aus und klicken Sie "
                                            "anschließend auf \"OK\".\nLänge der PIN: 6");
    EXPECT_TRUE(page->LineEdit_oldPIN->hasFocus());
    EXPECT_EQ(checkedRadio(), page->rb_oldPIN);
    for (QLineEdit* field : {page->LineEdit_oldPIN, page->LineEdit_newPIN1})
        EXPECT_EQ(field->maxLength(), 6);
    const auto& pad = page->numberButtons();
    // Five of six digits leave the focus where it is; the sixth click below fills the field and
    // moves it on.
    for (int i = 0; i < 5; ++i)
        click(pad[i]);
    EXPECT_TRUE(page->LineEdit_oldPIN->hasFocus());
    click(pad[5]);
    EXPECT_EQ(page->LineEdit_oldPIN->text().size(), 6);
    EXPECT_TRUE(page->LineEdit_newPIN1->hasFocus());
    EXPECT_EQ(checkedRadio(), page->rb_newPIN1);
    QTest::keyClicks(page->LineEdit_newPIN1, "abcdef");
    EXPECT_TRUE(page->LineEdit_newPIN2->hasFocus());
    EXPECT_EQ(checkedRadio(), page->rb_newPIN2);
    // The sixth character moves the focus to OK, but keyClicks goes on sending to the named
    // widget, so "gh" reaches the full field and is dropped.
    QTest::keyClicks(page->LineEdit_newPIN2, "abcdefgh");
    EXPECT_EQ(page->LineEdit_newPIN2->text(), "abcdef");
    EXPECT_TRUE(page->pb_ok->hasFocus());
    EXPECT_EQ(checkedRadio(), page->rb_newPIN2);

    const QString before = page->LineEdit_oldPIN->text() + page->LineEdit_newPIN1->text() +
                           page->LineEdit_newPIN2->text();
    click(pad[0]);
    EXPECT_EQ(page->LineEdit_oldPIN->text() + page->LineEdit_newPIN1->text() +
                  page->LineEdit_newPIN2->text(),
              before)
        << "a pad click with the focus on OK fills no field";
}

TEST_F(PinChange, UnknownLengthKeepsTheLastMaximumAndStillAdvancesAtTheGivenLength) {
    page->prepare(true, 6, "");
    // Length unknown: the new 3 leaves the cap of 6 alone, yet three typed characters still move
    // the focus on.
    page->prepare(false, 3, "");
    EXPECT_EQ(page->tl_description->text(), "Füllen Sie die Felder aus und klicken Sie auf ok.");
    EXPECT_EQ(page->LineEdit_oldPIN->maxLength(), 6);
    QTest::keyClicks(page->LineEdit_oldPIN, "abc");
    EXPECT_TRUE(page->LineEdit_newPIN1->hasFocus());

    FPINChange fresh;
    EXPECT_EQ(fresh.LineEdit_oldPIN->maxLength(), 5);
}

TEST_F(PinChange, RadioButtonsGiveTheFocusAndFollowIt) {
    page->prepare(false, 0, "");
    click(page->rb_newPIN2);
    EXPECT_TRUE(page->LineEdit_newPIN2->hasFocus());
    EXPECT_EQ(checkedRadio(), page->rb_newPIN2);
    page->LineEdit_newPIN1->setFocus();
    EXPECT_EQ(checkedRadio(), page->rb_newPIN1) << "focus moved between fields";
    // A push button has no radio button of its own, so the last choice stays.
    page->pb_abort->setFocus();
    EXPECT_EQ(checkedRadio(), page->rb_newPIN1) << "focus left the fields";
}

TEST_F(PinChange, ClearFollowsTheRadioButtonWhileThePadFollowsTheFocus) {
    page->prepare(true, 4, "");
    fill("", "22", "33");
    click(page->rb_newPIN2);
    // The detour over OK makes focus and radio button disagree; moving straight from one field to
    // another would switch the radio button too.
    page->pb_ok->setFocus();
    page->LineEdit_oldPIN->setFocus(); // reached from a button: the radio button stays
    ASSERT_EQ(checkedRadio(), page->rb_newPIN2);
    click(page->numberButtons()[0]);
    EXPECT_EQ(page->LineEdit_oldPIN->text(), page->numberButtons()[0]->text());
    click(page->Button_clear);
    EXPECT_EQ(page->LineEdit_newPIN2->text(), QString());
    EXPECT_EQ(page->LineEdit_newPIN1->text(), "22");
    EXPECT_EQ(page->LineEdit_oldPIN->text().size(), 1);
    EXPECT_TRUE(page->LineEdit_oldPIN->hasFocus());
}

TEST_F(PinChange, ClearWithNoRadioButtonCheckedSaysSo) {
    // An auto-exclusive group refuses to uncheck its checked button, so the exclusivity has to go
    // first.
    page->rb_oldPIN->setAutoExclusive(false);
    page->rb_oldPIN->setChecked(false);
    page->Button_clear_clicked();
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0].caption, "Information");
    EXPECT_EQ(notifier.shown[0].text, "Kein Eingabefeld gewählt");
}

TEST(PinChangeWithoutParent, RefusesToSendWithACriticalBox) {
    RecordingNotifier notifier;
    FPINChange page;
    page.LineEdit_oldPIN->setText("1");
    page.LineEdit_newPIN1->setText("2");
    page.LineEdit_newPIN2->setText("2");
    page.pb_ok->click();
    page.pb_abort->click();
    ASSERT_EQ(notifier.shown.size(), 2);
    EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Critical);
    EXPECT_EQ(notifier.shown[0].caption, "PIN ändern");
    EXPECT_EQ(notifier.shown[0].text, "Kann keine Daten weiterleiten.\n(parent =NULL)");
    EXPECT_EQ(notifier.shown[1].text,
              "Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)");
    // Starts at -1 so that the 0 read back must come from the page: neither refused action records
    // a result.
    int code = -1;
    QString text;
    page.getLastResult(code, text);
    EXPECT_EQ(code, 0);
}

} // namespace
