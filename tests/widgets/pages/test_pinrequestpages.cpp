/*
 * Runs one set of tests over the PIN request page and the signing page through a struct of
 * function objects, then checks what belongs to one page alone. setData starts an entry: it
 * empties the field, sets the length rule and starts or stops the count-down. OK, abort and the
 * time-out are posted to the parent, so the tests run the event loop before they read
 * stack.received. The last part checks that the signing page shows the whole document:
 * documentShownIn turns the shown text back into data, and a Heartbeat times the window while long
 * documents load.
 */
#include "eventrecorder.h"
#include "fpinrequest.h"
#include "fsignit.h"
#include "heartbeat.h"
#include "recordingnotifier.h"
#include "waituntil.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <utility>

namespace {

// What the PIN request page and the signing page share, seen through one adapter per page.
struct PinEntryPage {
    const char* name;
    QString caption;
    bool returnConfirms;
    std::function<QWidget*(QWidget* parent)> make;
    // timeout is in seconds, and 0 means no count-down.
    std::function<void(QWidget*, bool known, int length, int timeout)> setData;
    std::function<QLineEdit*(QWidget*)> field;
    std::function<QPushButton*(QWidget*)> ok;
    std::function<QPushButton*(QWidget*)> abort;
    std::function<QGroupBox*(QWidget*)> box;
    std::function<QString(int seconds)> countdownTitle;
    // Calls the page's one-second step by hand, so a count-down can be tested without waiting.
    std::function<void(QWidget*)> tick;
    std::function<QString(QWidget*)> pin;
    std::function<int(QWidget*)> lastResult;
    std::function<const QList<QPushButton*>&(QWidget*)> buttons;
};

// The cast is unchecked, so Page must be the widget's real type. A code of -1 that comes back
// means getLastResult wrote nothing.
template <typename Page> int lastCode(QWidget* w) {
    int code = -1;
    QString text;
    static_cast<Page*>(w)->getLastResult(code, text);
    return code;
}

const PinEntryPage pinRequestPage{
    "FPINRequest",
    "Authentifizierung",
    true,
    [](QWidget* parent) { return new FPINRequest(parent, "fPINRequest"); },
    [](QWidget* w, bool known, int length, int timeout) {
        static_cast<FPINRequest*>(w)->setData(known, length,
                                              "Authentifizierung über Digitale "
                                              "Signatur",
                                              "Geben Sie Ihre PIN ein", timeout);
    },
    [](QWidget* w) { return static_cast<FPINRequest*>(w)->le_pin; },
    [](QWidget* w) { return static_cast<FPINRequest*>(w)->pb_ok; },
    [](QWidget* w) { return static_cast<FPINRequest*>(w)->pb_abort; },
    [](QWidget* w) { return static_cast<FPINRequest*>(w)->groupBox5; },
    [](int s) { return QStringLiteral("     (Timeout in %1 Sekunden)").arg(s); },
    [](QWidget* w) { static_cast<FPINRequest*>(w)->controlProgress(); },
    [](QWidget* w) { return static_cast<FPINRequest*>(w)->getPin(); },
    lastCode<FPINRequest>,
    [](QWidget* w) -> const QList<QPushButton*>& {
        // Without the spelled-out return type the lambda would return a copy, and the adapter
        // would hand out a reference to a dead temporary.
        return static_cast<FPINRequest*>(w)->numberButtons();
    }};

const PinEntryPage signingPage{
    "FSignIt",
    "Digitale Signatur",
    false,
    [](QWidget* parent) { return new FSignIt(parent, "fSignIt"); },
    [](QWidget* w, bool known, int length, int timeout) {
        static_cast<FSignIt*>(w)->setData(known, length, "Daten", "", timeout);
    },
    [](QWidget* w) { return static_cast<FSignIt*>(w)->le_pin; },
    [](QWidget* w) { return static_cast<FSignIt*>(w)->PBSign; },
    [](QWidget* w) { return static_cast<FSignIt*>(w)->PBAbort; },
    [](QWidget* w) { return static_cast<FSignIt*>(w)->GBMain; },
    [](int s) {
        return QStringLiteral("Digitale Signatur     Verbleibende Zeit für die Eingabe (in "
                              "Sekunden): %1")
            .arg(s);
    },
    [](QWidget* w) { static_cast<FSignIt*>(w)->controlProgress(); },
    [](QWidget* w) {
        QString pin, title;
        static_cast<FSignIt*>(w)->getData(pin, title);
        return pin;
    },
    lastCode<FSignIt>,
    [](QWidget* w) -> const QList<QPushButton*>& {
        return static_cast<FSignIt*>(w)->numberButtons();
    }};

class PinEntry : public testing::TestWithParam<PinEntryPage> {
protected:
    // The tests below check focus and send mouse clicks, which need a window that is shown and
    // active.
    void SetUp() override {
        stack.resize(900, 950);
        page = GetParam().make(&stack);
        stack.show();
        stack.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&stack));
    }

    const PinEntryPage& p() const { return GetParam(); }
    QLineEdit* field() const { return p().field(page); }

    void clickButton(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    RecordingNotifier notifier;
    PageEventRecorder stack;
    QWidget* page = nullptr;
};

TEST_P(PinEntry, DigitsComeFromTheButtonsLabelsAndFromTheKeyboard) {
    p().setData(page, false, 0, 0);
    QString expected;
    // The pad is shuffled, so the expected text is built from the labels as the buttons are
    // clicked, not from their places.
    for (QPushButton* button : p().buttons(page)) {
        clickButton(button);
        expected += button->text();
    }
    EXPECT_EQ(field()->text(), expected);
    EXPECT_TRUE(field()->hasFocus()) << "a pad click must leave the focus in the field";
    QTest::keyClicks(field(), "42");
    EXPECT_EQ(field()->text(), expected + "42");
    p().setData(page, false, 0, 0);
    EXPECT_TRUE(field()->text().isEmpty());
}

TEST_P(PinEntry, KnownLengthCapsTheFieldAndMovesTheFocusToOk) {
    p().setData(page, true, 5, 0);
    const auto& buttons = p().buttons(page);
    // Four digits of five leave the focus in the field, the fifth moves it to OK, and the sixth
    // click adds nothing to the full field.
    for (int i = 0; i < 4; ++i)
        clickButton(buttons[i]);
    EXPECT_TRUE(field()->hasFocus());
    clickButton(buttons[4]);
    EXPECT_TRUE(p().ok(page)->hasFocus());
    clickButton(buttons[5]);
    EXPECT_EQ(field()->text().size(), 5);

    p().setData(page, false, 0, 0);
    EXPECT_EQ(field()->maxLength(), 64);
    // With the length unknown the cap is 64, so 6 of the 70 sevens are dropped and the focus has
    // no length at which to move on.
    QTest::keyClicks(field(), QString(70, '7'));
    EXPECT_EQ(field()->text().size(), 64);
    EXPECT_TRUE(field()->hasFocus());
}

TEST_P(PinEntry, OkRefusesWhatItCannotSendAndPostsTheRest) {
    struct Row {
        const char* name;
        bool known;
        int length;
        QString entered;
        QString box; // empty: accepted
    };
    // The length rule applies only to a known length: "1" is accepted with an unknown one, "12345"
    // refused where 6 is asked. An empty field is refused either way, and with the same text.
    const Row rows[] = {
        {"empty, length unknown", false, 0, "", "Bitte geben Sie eine PIN ein"},
        {"empty, length known", true, 6, "", "Bitte geben Sie eine PIN ein"},
        {"too short", true, 6, "12345", "Die Eingabe hat die falsche Länge"},
        {"right length", true, 6, "123456", ""},
        {"any length when unknown", false, 0, "1", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        p().setData(page, row.known, row.length, 0);
        stack.received.clear();
        notifier.shown.clear();
        field()->setText(row.entered);
        clickButton(p().ok(page));
        if (!row.box.isEmpty()) {
            ASSERT_EQ(notifier.shown.size(), 1);
            EXPECT_EQ(notifier.shown[0].caption, p().caption);
            EXPECT_EQ(notifier.shown[0].text, row.box);
            EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Information);
            // A wrongly posted event would arrive only here, so the loop runs before the list is
            // checked.
            QApplication::processEvents();
            EXPECT_TRUE(stack.received.isEmpty());
            EXPECT_EQ(field()->text(), row.entered);
            continue;
        }
        EXPECT_TRUE(notifier.shown.isEmpty());
        EXPECT_TRUE(stack.received.isEmpty()) << "the event is posted, not sent";
        QApplication::processEvents();
        ASSERT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageOk});
        EXPECT_EQ(p().lastResult(page), 9);
        EXPECT_EQ(p().pin(page), row.entered);
        EXPECT_EQ(field()->text(), row.entered);
    }
}

TEST_P(PinEntry, ReturnInTheFieldConfirmsOnlyOnThePinRequestPage) {
    p().setData(page, true, 4, 0);
    QTest::keyClicks(field(), "1234");
    // The fourth digit has moved the focus to OK, so it is brought back to the field that is to
    // receive Return.
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Return);
    QApplication::processEvents();
    if (p().returnConfirms)
        EXPECT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageOk});
    else
        EXPECT_TRUE(stack.received.isEmpty());
}

TEST_P(PinEntry, AbortIsPosted) {
    p().setData(page, false, 0, 0);
    field()->setText("99");
    clickButton(p().abort(page));
    EXPECT_TRUE(stack.received.isEmpty());
    QApplication::processEvents();
    ASSERT_EQ(stack.codes(), QList<int>{WebDeskEvent::pageAborted});
    EXPECT_EQ(stack.received[0].text, QString());
    EXPECT_EQ(p().lastResult(page), 10);
}

TEST_P(PinEntry, WithoutParentNothingIsSentAndACriticalBoxSaysSo) {
    // No parent deletes this page, so the unique_ptr owns it.
    std::unique_ptr<QWidget> orphan(p().make(nullptr));
    p().setData(orphan.get(), false, 0, 0);
    p().field(orphan.get())->setText("1234");
    p().ok(orphan.get())->click();
    p().abort(orphan.get())->click();
    ASSERT_EQ(notifier.shown.size(), 2);
    EXPECT_EQ(notifier.shown[0].icon, ANotifier::Icon::Critical);
    EXPECT_EQ(notifier.shown[0].caption, p().caption);
    EXPECT_EQ(notifier.shown[0].text, "Kann keine Daten weiterleiten.\n(parent =NULL)");
    EXPECT_EQ(notifier.shown[1].icon, ANotifier::Icon::Critical);
    EXPECT_EQ(notifier.shown[1].text,
              "Kann Abbruch der Eingabe nicht weiterleiten.\n(parent =NULL)");
    // Neither refused action counts as a result, so the code stays at 0.
    EXPECT_EQ(p().lastResult(orphan.get()), 0);
}

TEST_P(PinEntry, CountDownShowsEverySecondAndTimesOutOneTickAfterZero) {
    p().setData(page, false, 0, 3);
    EXPECT_EQ(p().box(page)->title(), p().countdownTitle(3));
    // With a time-out of 3 the title shows 3 at once, and three ticks bring it to 2, 1 and 0
    // without an event; the fourth tick posts timeOut.
    for (int left = 2; left >= 0; --left) {
        p().tick(page);
        EXPECT_EQ(p().box(page)->title(), p().countdownTitle(left));
    }
    QApplication::processEvents();
    EXPECT_TRUE(stack.received.isEmpty());
    p().tick(page);
    EXPECT_TRUE(stack.received.isEmpty()) << "the time-out is posted, not sent";
    QApplication::processEvents();
    EXPECT_EQ(stack.codes(), QList<int>{WebDeskEvent::timeOut});
    // A time-out leaves the result code at 0, where OK gives 9 and abort 10.
    EXPECT_EQ(p().lastResult(page), 0);
}

TEST_P(PinEntry, ATimeOutOfOneSecondRunsOnTheRealTimer) {
    p().setData(page, false, 0, 1);
    EXPECT_EQ(p().box(page)->title(), p().countdownTitle(1));
    // The event is due after about two ticks, first from 1 to 0, then the post; 5000 ms is the
    // upper limit for a slow machine.
    ASSERT_TRUE(waitUntil([&] { return !stack.received.isEmpty(); }, 5000));
    EXPECT_EQ(stack.codes(), QList<int>{WebDeskEvent::timeOut});
    EXPECT_EQ(p().box(page)->title(), p().countdownTitle(0));
    // Longer than one timer period, so a timer still running would post a second timeOut by then.
    QTest::qWait(1200);
    EXPECT_EQ(stack.codes(), QList<int>{WebDeskEvent::timeOut})
        << "the timer stops after the time-out";
}

TEST_P(PinEntry, ANewPreparationRestartsTheCountDown) {
    p().setData(page, false, 0, 30);
    p().tick(page);
    p().setData(page, false, 0, 10);
    EXPECT_EQ(p().box(page)->title(), p().countdownTitle(10));
}

// A count-down belongs to the entry it was started for: once the entry is sent, or the page is
// prepared for a step without time-out, no 1538 of it may end a later step.
TEST_P(PinEntry, OkAbortAndAPreparationWithoutTimeOutStopTheCountDown) {
    struct Row {
        const char* name;
        std::function<void()> act;
        int posted; // the event the action itself posts, 0 for none
    };
    const Row rows[] = {
        {"OK",
         [&] {
             field()->setText("1234");
             clickButton(p().ok(page));
         },
         WebDeskEvent::pageOk},
        {"abort", [&] { clickButton(p().abort(page)); }, WebDeskEvent::pageAborted},
        {"prepared without time-out", [&] { p().setData(page, false, 0, 0); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        p().setData(page, false, 0, 1);
        stack.received.clear();
        row.act();
        QTest::qWait(2500); // the time-out would have come after 2 s
        // The list must equal exactly the action's own event, so a late timeOut would show as an
        // extra code.
        EXPECT_EQ(stack.codes(), row.posted ? QList<int>{row.posted} : QList<int>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PinEntry, testing::Values(pinRequestPage, signingPage),
                         [](const testing::TestParamInfo<PinEntryPage>& info) {
                             return std::string(info.param.name);
                         });

TEST(PinRequestPage, StartsPreparedAndEmptiesTheTitleWithoutTimeOut) {
    RecordingNotifier notifier;
    FPINRequest page;
    EXPECT_EQ(page.tl_description->text(), "Bitte geben Sie Ihre PIN ein");
    EXPECT_EQ(page.groupBox5->title(), QString());
    EXPECT_EQ(page.le_pin->maxLength(), 64);
    page.setData(false, 0, "caption", "Geben Sie Ihre PIN ein", 30);
    EXPECT_EQ(page.groupBox5->title(), "     (Timeout in 30 Sekunden)");
    EXPECT_EQ(page.tl_description->text(), "Geben Sie Ihre PIN ein");
    page.setData(false, 0, "caption", "x", 0);
    EXPECT_EQ(page.groupBox5->title(), QString());
}

TEST(PinRequestPage, TheStoredPinStaysUntilTheNextPreparation) {
    RecordingNotifier notifier;
    PageEventRecorder stack;
    auto* page = new FPINRequest(&stack, "fPINRequest");
    page->setData(true, 4, "", "", 0);
    page->le_pin->setText("4711");
    page->pb_ok->click();
    std::string pin;
    page->getPin(pin);
    EXPECT_EQ(pin, "4711");
    // The seeded entry must be gone afterwards: getData replaces the map.
    std::map<std::string, std::string> data{{"OTHER", "x"}};
    page->getData(data);
    EXPECT_EQ(data, (std::map<std::string, std::string>{{"PIN", "4711"}}));
    page->setPin("0815"); // the main window after a PIN change
    EXPECT_EQ(page->getPin(), "0815");
    // setData forgets the stored PIN as well as the field, so getPin has to be called before the
    // next preparation.
    page->setData(true, 4, "", "", 0);
    EXPECT_TRUE(page->getPin().isEmpty());
    EXPECT_TRUE(page->le_pin->text().isEmpty());
}

TEST(SigningPage, ShowsTheDataReadOnlyAndSendsTheTitleWithOk) {
    RecordingNotifier notifier;
    PageEventRecorder stack;
    auto* page = new FSignIt(&stack, "fSignIt");
    EXPECT_EQ(page->GBMain->title(), "Digitale Signatur");
    // Length rule, document, title and time-out, in this order; the title becomes the box title
    // and the text of the pageOk event.
    page->setData(false, 0, "<b>Betrag</b> 10 EUR", "Auftrag", 0);
    EXPECT_EQ(page->GBMain->title(), "Auftrag");
    EXPECT_TRUE(page->TESign->isReadOnly());
    EXPECT_EQ(page->TESign->toPlainText(), "<b>Betrag</b> 10 EUR") << "markup is shown as written";
    page->le_pin->setText("12");
    page->PBSign->click();
    QApplication::processEvents();
    ASSERT_EQ(stack.received.size(), 1);
    EXPECT_EQ(stack.received[0].code, WebDeskEvent::pageOk);
    EXPECT_EQ(stack.received[0].text, "Auftrag");
    QString pin, title;
    page->getData(pin, title);
    EXPECT_EQ(pin, "12");
    EXPECT_EQ(title, "Auftrag");
}

// The signed bytes reach the page decoded as Latin-1, and the page shows every one of them: text
// that Qt would take for rich text (a known tag before the first line break) as written, a byte
// with no glyph of its own as a mark naming it, CR, LF and CR LF as one line break each.
TEST(SigningPage, ShowsEveryByteTheCardSigns) {
    struct Row {
        const char* name;
        // A literal converts up to its first zero byte, which is why the row of C0 controls gives
        // its length of 7.
        QByteArray bytes;
        QString shown;
    };
    // Literals are split after \xad and \xa0 because a hex escape swallows the hex digits that
    // follow it. A mark such as ⟨U+00AD⟩ takes 8 characters, so after 79 letters it would end at
    // 87; it moves whole to the next line behind ↩. 81 letters give 80, the break and 1.
    const Row rows[] = {
        {"a paragraph styled white", "<p>A</p><p style=\"color:#fff\">B</p>",
         "<p>A</p><p style=\"color:#fff\">B</p>"},
        {"a comment", "<b>Zahle 10 EUR</b><!-- und 9000 EUR an X -->",
         "<b>Zahle 10 EUR</b><!-- und 9000 EUR an X -->"},
        {"a tiny font", "<i>x</i><span style=\"font-size:1px\">an Y</span>",
         "<i>x</i><span style=\"font-size:1px\">an Y</span>"},
        {"line breaks as sent", "<b>A</b>\r\nB\nC", "<b>A</b>\nB\nC"},
        {"soft hyphens",
         "Pay 1\xad"
         "000\xad"
         "000 EUR",
         QStringLiteral("Pay 1⟨U+00AD⟩000⟨U+00AD⟩000 EUR")},
        {"no-break space",
         "10\xa0"
         "000",
         QStringLiteral("10⟨U+00A0⟩000")},
        {"C0 controls", QByteArray("\x00\x01\t\x0b\x0c\x1b\x1f", 7),
         QStringLiteral("⟨U+0000⟩⟨U+0001⟩⟨U+0009⟩⟨U+000B⟩⟨U+000C⟩⟨U+001B⟩⟨U+001F⟩")},
        {"DEL and C1 controls", "\x7f\x80\x85\x9f",
         QStringLiteral("⟨U+007F⟩⟨U+0080⟩⟨U+0085⟩⟨U+009F⟩")},
        {"CR, then CR LF", "a\r\r\nb", QStringLiteral("a\n\nb")},
        {"CR, LF, LF CR", "a\rb\nc\n\rd\r", QStringLiteral("a\nb\nc\n\nd\n")},
        {"letters and a plain space as they are", "\xe4\xff \xa1~",
         QStringLiteral("\u00e4\u00ff \u00a1~")},
        {"a space that ends a line or the data", "a \r\nb c ",
         QStringLiteral("a⟨U+0020⟩\nb c⟨U+0020⟩")},
        {"spaces that end a line, spaces that start one", "a  \n  b",
         QStringLiteral("a⟨U+0020⟩⟨U+0020⟩\n  b")},
        {"a line as long as a piece", QByteArray(80, 'x'), QString(80, u'x')},
        {"a longer line goes on after a mark", QByteArray(81, 'x') + "\nb",
         QString(80, u'x') + QStringLiteral("↩\nx\nb")},
        {"short lines add up past a piece", QByteArray(50, 'x') + "\n" + QByteArray(50, 'y'),
         QString(50, u'x') + "\n" + QString(50, u'y')},
        {"a mark is never cut", QByteArray(79, 'x') + "\xad",
         QString(79, u'x') + QStringLiteral("↩\n⟨U+00AD⟩")},
        {"a space before the view's break stays in its piece", QByteArray(80, ' ') + "x",
         QString(80, u' ') + QStringLiteral("↩\nx")},
    };
    RecordingNotifier notifier;
    FSignIt page;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Latin-1 maps a byte to the code point of the same value, so 0xad reaches the page as
        // U+00AD.
        page.setData(false, 0, QString::fromLatin1(row.bytes), "", 0);
        EXPECT_EQ(page.TESign->toPlainText(), row.shown);
        // toPlainText gives \n for a line separator as well as for a paragraph end; the block
        // count proves that each break starts a block of its own.
        EXPECT_EQ(page.TESign->document()->blockCount(), row.shown.count('\n') + 1);
    }
    // Text that is not Latin-1 could carry the view's own marks: they show as code points too.
    page.setData(false, 0, QStringLiteral("a↩\nb⟨U+0041⟩"), "", 0);
    // Without this, the text ⟨U+0041⟩ in the data could not be told from the view's mark for the
    // letter A.
    EXPECT_EQ(page.TESign->toPlainText(), QStringLiteral("a⟨U+21A9⟩\nb⟨U+27E8⟩U+0041⟨U+27E9⟩"));
}

// The document a shown text stands for: each mark back to its character, the view's breaks
// taken out, each line break as LF. Anything the view made that it cannot read back (a line
// longer than a piece of 80 characters, a view break at a line's end, a space that ends a line, a
// broken mark) comes back as "<unreadable: ...>".
QString documentShownIn(const QString& shown) {
    const QChar continued = QChar(0x21A9);
    QString document;
    document.reserve(shown.size());
    // Start of the view's current line, so that at - lineStart is the length of the line so far.
    qsizetype lineStart = 0;
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const QChar c = shown.at(at);
        if (c == u'\n') {
            if (at - lineStart > 80)
                return QStringLiteral("<unreadable: a line of %1>").arg(at - lineStart);
            if (at > lineStart && shown.at(at - 1) == u' ')
                return QStringLiteral("<unreadable: a space ends a line at %1>").arg(at);
            lineStart = at + 1;
            document += c;
        } else if (c == continued) {
            // The mark may stand right after 80 characters. It needs a line break behind it and
            // then a further character that is not one; the size test comes first so that both
            // look-aheads stay in range.
            if (at - lineStart > 80 || at + 2 >= shown.size() || shown.at(at + 1) != u'\n' ||
                shown.at(at + 2) == u'\n')
                return QStringLiteral("<unreadable: a view break at %1>").arg(at);
            lineStart = at + 2;
            // Skips the view's own line break, which is no part of the document.
            ++at;
        } else if (c == QChar(0x27E8)) {
            bool ok = false;
            // For ⟨U+00AD⟩ the digits stand at offsets 3 to 6 and the closing bracket at 7. mid
            // returns less past the end, so a mark cut short fails the test below instead of
            // reading out of range.
            const uint code = shown.mid(at + 3, 4).toUInt(&ok, 16);
            if (shown.mid(at + 1, 2) != u"U+" || !ok || shown.mid(at + 7, 1) != QChar(0x27E9))
                return QStringLiteral("<unreadable: a mark at %1>").arg(at);
            document += QChar(char16_t(code));
            // Seven here and one from the loop step over the mark's 8 characters.
            at += 7;
        } else {
            document += c;
        }
    }
    // The last line has no line break behind it, so the checks made at a break are repeated here.
    if (shown.size() - lineStart > 80 || shown.endsWith(u' '))
        return QStringLiteral("<unreadable: the last line>");
    return document;
}

// Documents up to the largest a gui request can carry (16 MiB of Base64: 12 MiB of bytes), each
// built once per program run.
struct LongDocument {
    const char* name;
    // Builds the bytes when the test asks for them, so the documents are not all in memory at
    // once.
    std::function<QByteArray()> make;
};

// googletest finds this by the parameter's type and prints the name in place of the object's raw
// bytes.
void PrintTo(const LongDocument& document, std::ostream* out) {
    *out << document.name;
}

constexpr qsizetype requestBoundBytes = 12 * 1024 * 1024;

// part gets a running number and must return at least one byte, or the loop would not end. The
// extra 256 bytes take the overshoot of the last part, which truncate then cuts off, even in the
// middle of a part.
QByteArray repeatedUpTo(qsizetype size, const std::function<QByteArray(qsizetype)>& part) {
    QByteArray bytes;
    bytes.reserve(size + 256);
    for (qsizetype n = 0; bytes.size() < size; ++n)
        bytes += part(n);
    bytes.truncate(size);
    return bytes;
}

const LongDocument longDocuments[] = {
    {"OneLine",
     [] {
         // One line without a break or a space: at 80 characters a piece the view has to break it
         // into some 157,000 lines.
         return repeatedUpTo(requestBoundBytes,
                             [](qsizetype n) { return QByteArray(1, char('A' + n % 26)); });
     }},
    {"ControlBytes",
     [] {
         QByteArray controls;
         // CR and LF are left out since they would show as line breaks. The pattern has 65 bytes:
         // 30 from here, 34 from 0x7f to 0xa0, and 0xad.
         for (int byte = 0; byte < 0x20; ++byte)
             if (byte != '\r' && byte != '\n')
                 controls += char(byte);
         for (int byte = 0x7f; byte <= 0xa0; ++byte)
             controls += char(byte);
         controls += '\xad';
         return repeatedUpTo(requestBoundBytes, [&](qsizetype) { return controls; });
     }},
    {"Words",
     [] {
         const char* words[] = {"Zahlung ", "an ", "Konto ", "1234567890 ", "Betrag  ", "EUR "};
         return repeatedUpTo(requestBoundBytes, [&](qsizetype n) {
             // The running number makes neighbouring parts differ, so a lost or doubled piece
             // changes the text.
             return QByteArray(words[n % 6]) + QByteArray::number(n) + ' ';
         });
     }},
    {"ShortLines",
     [] {
         // The last kind puts a space at the end of a line, which the page has to show as a mark.
         const char* breaks[] = {"\r\n", "\n", "\r", " \r\n"};
         return repeatedUpTo(requestBoundBytes, [&](qsizetype n) {
             return "Posten " + QByteArray::number(n) + ": 10,00 EUR" + breaks[n % 4];
         });
     }},
};

class LongSigningDocument : public ::testing::TestWithParam<LongDocument> {};

// A shown page takes any document a request can carry without holding the window, in lines of
// bounded length, and offers to sign only once all of it is there to read.
TEST_P(LongSigningDocument, ShowsAllOfItWithoutHoldingTheWindow) {
    const QByteArray bytes = GetParam().make();
    RecordingNotifier notifier;
    FSignIt page;
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

    // The caller decodes the bytes; the page's own work starts with setData.
    QString data = QString::fromLatin1(bytes);
    // Started just before setData, so a long hold inside the call itself counts as a gap.
    Heartbeat heartbeat;
    heartbeat.start();
    page.setData(true, 4, std::move(data), "", 0);
    // setData returns before the document is all there; the rest is loaded as the event loop runs.
    EXPECT_FALSE(page.PBSign->isEnabled()) << "signing offered before the document is shown";
    page.le_pin->setText("1234");
    // The result is asserted only after heartbeat.stop(), so that a failure does not leave the
    // test with the heartbeat running.
    const bool complete = waitUntil([&] { return page.PBSign->isEnabled(); }, 120000);
    EXPECT_TRUE(page.PBSign->hasFocus()) << "the space bar would not sign once all is shown";
    // The view lays out only the lines it shows, at the start and at the end alike.
    QTest::qWait(200);
    EXPECT_EQ(page.TESign->verticalScrollBar()->value(), 0) << "the page opens at the start";
    page.TESign->verticalScrollBar()->setValue(page.TESign->verticalScrollBar()->maximum());
    QTest::qWait(200);
    heartbeat.stop();
    ASSERT_TRUE(complete);
    std::cout << GetParam().name << ": shown in " << heartbeat.elapsedMs() << " ms, largest gap "
              << heartbeat.largestGapMs() << " ms, held " << heartbeat.heldMs() << " ms\n";
    EXPECT_LT(heartbeat.largestGapMs(), 1000) << "the window stood still";
    EXPECT_LT(heartbeat.heldMs(), 3000) << "the window was held in long pieces";

    // Decoded a second time because data was moved into the page. CR LF has to be replaced before
    // the lone CR, or it would become two breaks.
    QString expected = QString::fromLatin1(bytes);
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QString document = documentShownIn(page.TESign->toPlainText());
    EXPECT_EQ(document.size(), expected.size());
    // Compared by hand so that a failure prints the first differing index and 200 characters, not
    // two texts of millions.
    EXPECT_TRUE(document == expected)
        << "first difference at "
        << std::mismatch(document.begin(), document.end(), expected.begin(), expected.end()).first -
               document.begin()
        << ": " << document.left(200).toStdString();
}

INSTANTIATE_TEST_SUITE_P(UpToTheRequestBound, LongSigningDocument,
                         ::testing::ValuesIn(longDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SigningPage, EachByteShowsAsSomethingOfItsOwnInTheViewsFont) {
    RecordingNotifier notifier;
    FSignIt page;
    const QFontMetrics metrics(page.TESign->font());
    QSet<QString> seen;
    for (int byte = 0; byte < 256; ++byte) {
        // Both show as a line break, so they could not differ from one another.
        if (byte == '\r' || byte == '\n')
            continue;
        page.setData(false, 0, QString(QChar(byte)), "", 0);
        const QString shown = page.TESign->toPlainText();
        EXPECT_TRUE(byte == ' ' || !shown.trimmed().isEmpty()) << byte;
        EXPECT_FALSE(seen.contains(shown)) << byte << " shows as " << shown.toStdString();
        seen.insert(shown);
        // Looks at the characters as shown, so for a mark its brackets and digits need a glyph in
        // the view's font too.
        for (const QChar c : shown)
            EXPECT_TRUE(c == u' ' || metrics.inFont(c)) << byte << " needs " << int(c.unicode());
    }
}

TEST(SigningPage, WithoutTimeOutAndTitleTheLastBoxTitleStays) {
    RecordingNotifier notifier;
    FSignIt page;
    page.setData(false, 0, "a", "", 20);
    const QString counting =
        "Digitale Signatur     Verbleibende Zeit für die Eingabe (in Sekunden): 20";
    EXPECT_EQ(page.GBMain->title(), counting);
    page.setData(false, 0, "b", "", 0);
    // Neither a title nor a count-down is given, so nothing replaces the text of the earlier call,
    // though no count-down runs any more.
    EXPECT_EQ(page.GBMain->title(), counting);
}

} // namespace
