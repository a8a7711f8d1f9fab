#include "fabout.h"
#include "finfo.h"
#include "fpinrequest.h"
#include "fsignit.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// The area of all paint events a widget receives, in pixels; a pixel painted twice counts
// twice.
class PaintedArea : public QObject {
public:
    qint64 pixels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
        return false;
    }
};

struct PageRow {
    const char* name;
    std::function<QWidget*(QWidget*)> make;
};

void PrintTo(const PageRow& row, std::ostream* out) {
    *out << row.name;
}

class RaisedPage : public ::testing::TestWithParam<PageRow> {};

// A page raised in the window's stack is painted once, with its own background: the stack marks
// the page and every child of it for repainting, and a page the toolkit counts as opaque was
// painted on its own and then once more under those children, nearly twice its area. A label
// that lays out its text after the first paint may ask for its own area again; an opaque child
// (a text field's view) is left out of the page's own paint.
TEST_P(RaisedPage, IsPaintedOnceOnItsWhiteBackground) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* stack = new QStackedWidget(&window);
    layout->addWidget(stack);
    stack->addWidget(new QWidget(stack));
    QWidget* page = GetParam().make(stack);
    stack->addWidget(page);
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();

    PaintedArea painted;
    page->installEventFilter(&painted);
    stack->setCurrentWidget(page);
    EXPECT_TRUE(QTest::qWaitFor([&] { return painted.pixels > 0; }, 5000));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const qint64 pageArea = qint64(page->width()) * page->height();
    EXPECT_LT(painted.pixels, pageArea * 3 / 2);

    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.pixelColor(page->mapTo(&window, QPoint(2, 2))), QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RaisedPage,
    ::testing::Values(
        PageRow{"PinRequest", [](QWidget* stack) { return new FPINRequest(stack, "fPINRequest"); }},
        PageRow{"Info", [](QWidget* stack) { return new FInfo(stack, "fInfo"); }},
        PageRow{"SignIt", [](QWidget* stack) { return new FSignIt(stack, "fSignIt"); }},
        PageRow{"About", [](QWidget* stack) { return new FAbout(stack, "fabout"); }}),
    [](const ::testing::TestParamInfo<PageRow>& info) { return std::string(info.param.name); });

} // namespace
