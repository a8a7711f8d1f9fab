// The product-link thread with a button of the test's own, against a scripted stand-in for the
// update library (fakeupdkit.cpp) and without any library at all.
#include "productlinkthread.h"

#include "nettestsupport.h"
#include "waituntil.h"

#include <QCoreApplication>
#include <QImage>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

std::vector<int> calls(const std::string& log) {
    std::ifstream in(log);
    std::vector<int> ids;
    for (int id; in >> id;)
        ids.push_back(id);
    return ids;
}

class ProductLinkTest : public testing::Test {
protected:
    ProductLinkTest() {
        script = workDir.path() + "/script.txt";
        log = workDir.path() + "/calls.txt";
        ::setenv("FAKE_UPDKIT_SCRIPT", script.c_str(), 1);
        ::setenv("FAKE_UPDKIT_LOG", log.c_str(), 1);
        for (const auto& [name, color] : {std::pair{"red.png", Qt::red}, {"blue.png", Qt::blue}}) {
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(color);
            image.save(QString::fromStdString(workDir.path() + "/" + name), "PNG");
        }
    }
    ~ProductLinkTest() override {
        thread.reset();
        ::unsetenv("FAKE_UPDKIT_SCRIPT");
        ::unsetenv("FAKE_UPDKIT_LOG");
    }

    void answers(const std::vector<std::string>& lines) {
        std::ofstream out(script);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    std::string file(const std::string& name) { return "file:" + workDir.path() + "/" + name; }
    void start(int secondMs = 20, int enabled = 1, std::string library = FAKE_UPDKIT) {
        ProductLinkThread::Timings timings;
        timings.secondMs = secondMs;
        timings.library = std::move(library);
        thread = std::make_unique<ProductLinkThread>(nullptr, &button, timings);
        thread->setEnabled(enabled);
        thread->start();
    }
    QColor shown() { return button.icon().pixmap(4, 4).toImage().pixelColor(0, 0); }
    std::pair<int, std::string> link() {
        std::string url = "unset";
        const int result = thread->getProductLink(url);
        return {result, url};
    }

    nettest::TempWorkDir workDir;
    std::string script;
    std::string log;
    QToolButton button;
    std::unique_ptr<ProductLinkThread> thread;
};

TEST_F(ProductLinkTest, ShowsEachNewPictureOnTheGuiThread) {
    answers({"1 5 3 http://shop.example/one " + file("red.png"), // first call: not shown
             "1 6 0 http://shop.example/two " + file("red.png"),
             "0 6 0 - -", // a failure shows nothing
             "1 7 0 http://shop.example/three " + file("blue.png"),
             "1 0 0 http://shop.example/end -"});
    start();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(20000)));
    // The thread has finished, but the button changes only when the GUI thread runs.
    EXPECT_TRUE(button.icon().isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), QColor(Qt::blue));
    // The same variables travel through every call.
    EXPECT_EQ(calls(log), (std::vector<int>{0, 5, 6, 6, 7}));
    EXPECT_EQ(link(), (std::pair<int, std::string>{1, "http://shop.example/end"}));
    EXPECT_EQ(thread->isEnabled(), 0);
    EXPECT_EQ(thread->isRunning(), 0);
}

// A picture that does not decode leaves the last one, and the button is updated all the same.
TEST_F(ProductLinkTest, AnUndecodablePictureKeepsTheLastOne) {
    answers({"1 5 0 - -", "1 6 0 - " + file("red.png"), "1 7 0 - notapng", "1 0 0 - -"});
    start();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(20000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), QColor(Qt::red));
    EXPECT_EQ(link(), (std::pair<int, std::string>{1, "about:blank"}));
}

struct EndRow {
    const char* name;
    std::vector<std::string> answers;
    std::size_t calls;
    std::string link;
};
void PrintTo(const EndRow& row, std::ostream* out) {
    *out << row.name;
}

class ProductLinkEnd : public ProductLinkTest, public testing::WithParamInterface<EndRow> {};

TEST_P(ProductLinkEnd, AnAnswerWithoutPictureEndsPolling) {
    answers(GetParam().answers);
    start();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(20000)));
    EXPECT_EQ(calls(log).size(), GetParam().calls);
    EXPECT_EQ(link(), (std::pair<int, std::string>{1, GetParam().link}));
    EXPECT_EQ(thread->isEnabled(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProductLinkEnd,
    testing::Values(
        EndRow{"AtTheFirstCall", {"1 0 0 - -"}, 1, "about:blank"},
        EndRow{"AtTheFirstCallWithALink", {"1 0 0 http://x.example/ -"}, 1, "http://x.example/"},
        EndRow{
            "Later", {"1 5 0 - -", "keep", "1 0 0 http://x.example/y -"}, 3, "http://x.example/y"},
        EndRow{"LaterWithoutLink", {"1 5 0 - -", "1 0 0 - -"}, 2, "about:blank"}),
    [](const testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

struct LibraryRow {
    const char* name;
    std::string library;
};
void PrintTo(const LibraryRow& row, std::ostream* out) {
    *out << row.name;
}

class ProductLinkWithoutLibrary : public ProductLinkTest,
                                  public testing::WithParamInterface<LibraryRow> {};

TEST_P(ProductLinkWithoutLibrary, StaysIdleWithItsErrorEntry) {
    start(20, 1, GetParam().library);
    ASSERT_TRUE(thread->wait(QDeadlineTimer(20000)));
    std::string location, message, desc;
    int errorNo = 0;
    ASSERT_EQ(thread->getLastError(location, errorNo, message, desc), 1);
    EXPECT_EQ(message, "Function 'getImage' not found in DLL");
    EXPECT_EQ(link(), (std::pair<int, std::string>{0, ""}));
    EXPECT_TRUE(calls(log).empty());
    EXPECT_TRUE(button.icon().isNull());
}

INSTANTIATE_TEST_SUITE_P(Rows, ProductLinkWithoutLibrary,
                         testing::Values(LibraryRow{"Missing", "/nonexistent/libupdkit.so"},
                                         // A library that loads but has no such export.
                                         LibraryRow{"NoExport", "libm.so.6"}),
                         [](const testing::TestParamInfo<LibraryRow>& info) {
                             return std::string(info.param.name);
                         });

// Without being enabled the thread only makes its first call, then pauses until it is stopped.
TEST_F(ProductLinkTest, NotEnabledMakesTheFirstCallOnly) {
    answers({"1 5 0 - -", "1 6 0 - " + file("red.png")});
    start(20, 0);
    ASSERT_TRUE(waitUntil([&] { return calls(log).size() == 1; }));
    EXPECT_FALSE(waitUntil([&] { return calls(log).size() > 1; }, 300));
    thread->stop();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(20000)));
}

// A pause of 0 s is taken as one second, so the server is not polled in a tight loop; stopping
// cuts the pause short.
TEST_F(ProductLinkTest, APauseOfZeroSecondsIsOneSecond) {
    answers({"1 5 0 - -", "1 6 0 - " + file("red.png")}); // beyond: failures, seconds stay 0
    start(600000);
    ASSERT_TRUE(waitUntil([&] { return calls(log).size() == 2; }));
    EXPECT_FALSE(waitUntil([&] { return calls(log).size() > 2; }, 300));
    thread->stop();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(20000)));
}

// Linked into this program, the library is looked for beside the program.
TEST(ProductLinkLibrary, DefaultPathIsBesideTheModule) {
    EXPECT_EQ(ProductLinkThread::defaultLibraryPath(),
              QCoreApplication::applicationDirPath().toStdString() + "/libupdkit.so");
}

} // namespace
