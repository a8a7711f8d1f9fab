// The entry points checkVeskor and checkStampora against the update server on its fixed ports,
// in the test's own network namespace, with the boxes answered by the recording notifier.
#include "namespacetestmain.h"
#include "updkitchecks.h"
#include "updkitexports.h"
#include "updkitfixture.h"
#include "updkittoolbox.h"
#include "waituntil.h"

#include <QJsonArray>
#include <QProgressDialog>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <thread>

namespace {

const QString kPortal = "portal.example:443";
const QString kStart = "/start.html";

std::vector<std::string> requestLines(const UpdateServer& server) {
    std::vector<std::string> lines;
    for (const auto& r : server.requests())
        lines.push_back(r.line);
    return lines;
}

// The whole request line has to match, method and HTTP version included. A misspelt line would
// therefore make an EXPECT_FALSE on this pass without checking anything.
bool requested(const UpdateServer& server, const std::string& line) {
    const auto lines = requestLines(server);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each test calls startServers itself, since SetUp opens no port and the choice of open ports is
// part of some cases. The product file lies in productDir(), while downloads land in the working
// directory, where the tests look for them by relative name.
class CheckTest : public UpdkitTest {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test's body, so no test goes on to bind
        // ports or mount folders outside the namespaces. TearDown still runs then, and remove_all
        // accepts that the folder was never made.
        ASSERT_EQ(namespaceProblem(), "") << "the update server's fixed ports and the folder "
                                             "mounts need network and mount namespaces";
        // The update server and both port checks are pointed at this machine. The box about a
        // closed port therefore names localhost.
        updateServerHost = portCheckHost9111 = portCheckHost10000 = "localhost";
        // Outside the working directory, so that the product is never among the written files.
        std::filesystem::create_directories(productDir());
        product = productDir() + "/webdesk";
        makeProduct(product, R"({"name":"webdesk","version":"2.1.0.17"})");
    }
    void TearDown() override { std::filesystem::remove_all(productDir()); }

    // The process id keeps test programs that run at the same time out of each other's product
    // folder; the namespaces entered by main() do not separate /tmp.
    static std::string productDir() { return "/tmp/updkit-product-" + std::to_string(::getpid()); }

    void startServers(const std::vector<int>& ports = {9112, 9111, 10000}) {
        // The old server has to go first. The assignment alone would build the new one while the
        // old one still held the fixed ports.
        server.reset();
        server = std::make_unique<UpdateServer>(certs, "host", ports);
    }

    // The quiet case: the clock agrees, no update is offered and the configuration fits whichever
    // product asks. Tests replace single top-level keys to get their case. The two files arrive as
    // the one-letter contents A and B that the tests read back.
    QJsonObject baseConfig() const {
        return QJsonObject{{"timestamp", "now"},
                           {"clientversion", QJsonObject{{"download", "0"}}},
                           {"configinfo", QJsonObject{{"product", "=request"},
                                                      {"portalserver", kPortal},
                                                      {"startpage", kStart}}},
                           {"files", QJsonObject{{"a.bin", QJsonObject{{"content", "QQ=="}}},
                                                 {"b.bin", QJsonObject{{"content", "Qg=="}}}}}};
    }

    QStringList boxTexts() {
        QStringList texts;
        for (const auto& m : notifier.messages())
            texts << m.text;
        return texts;
    }

    std::string product;
};

// Holds copies, so a later call of the library cannot change what an earlier one is compared with.
struct Outcome {
    int result;
    std::string status;
    std::string portal;
    std::string start;
};

// The word "unset" marks an output the call did not touch, which tells it apart from one set to an
// empty text. A status left null becomes "(null)", because a std::string must not be built from a
// null pointer.
Outcome callVeskor(const std::string& product, int silent, int intern) {
    const char* status = nullptr;
    const char* portal = "unset";
    const char* start = "unset";
    int r = checkVeskor(silent, intern, product.c_str(), &status, &portal, &start);
    return {r, status ? status : "(null)", portal, start};
}

TEST_F(CheckTest, VeskorOutcomes) {
    // One row is one complete call of checkVeskor. The expected status, not the result, tells the
    // cases apart: an installed update, a failed one and a wrong clock all return 0.
    struct Row {
        const char* name;
        const char* note;   // nullptr: the product's note; "none": no note; "-": not an ELF file
        // A row's {} in the note column is a null pointer too, so it also selects the product's
        // usual note.
        QJsonObject change; // replaces keys of the base configuration
        int silent;
        // In these rows 0 accepts the offered update and 1 declines it. The box that follows the
        // question needs no entry.
        QList<int> answers;
        int result;
        std::string status;
        bool configRequested;
        QStringList boxes; // the beginnings of the box texts, in order
    };
    // The two questions differ early enough for a comparison of beginnings to tell a normal update
    // from a critical one.
    const QString question = "Für das Programm ist ein Update";
    const QString criticalQuestion = "Für das Programm ist ein KRITISCHES Update";
    // The clock rows sit on both sides of the limit: an offset of 3599 s passes, one of 3600 s is
    // refused, and the refusal shows its box although that row is silent. Download codes decide
    // the rest: 0 is no update, 1 a normal one, 2 a critical one, 4 no information, and 3 ends in
    // an error without a box. Declining code 1 lets the check go on to the configuration and
    // return 1; declining code 2 ends it with 0 before the configuration is asked for.
    const Row rows[] = {
        {"no note", "none", {}, 0, {}, 0, "ungueltiges Produkt (kein InternalName)", false, {}},
        {"not ELF", "-", {}, 0, {}, 0, "ungueltiges Produkt (kein InternalName)", false, {}},
        {"malformed note",
         R"({"version": )",
         {},
         0,
         {},
         0,
         "ungueltiges Produkt (kein InternalName)",
         false,
         {}},
        {"note without version",
         R"({"name":"webdesk"})",
         {},
         0,
         {},
         0,
         "keine Versionsinformationen",
         false,
         {}},
        {"five numbers",
         R"({"version":"2.1.0.17.1"})",
         {},
         0,
         {},
         0,
         "keine Versionsinformationen",
         false,
         {}},
        {"clock 3599 s behind",
         nullptr,
         {{"clockoffset", -3599}},
         0,
         {},
         1,
         "Everything okay",
         true,
         {}},
        {"clock 3600 s ahead",
         nullptr,
         {{"clockoffset", 3600}},
         1,
         {},
         0,
         "date/time is incorrect",
         false,
         {"Bei der Überprüfung der Umgebung sind Fehler aufgetreten.\nDatum und Uhrzeit"}},
        {"timestamp not 14 digits",
         nullptr,
         {{"timestamp", "2026121212"}},
         0,
         {},
         0,
         "date/time is incorrect",
         false,
         {"Bei der Überprüfung"}},
        {"no update", nullptr, {}, 0, {}, 1, "Everything okay", true, {}},
        {"normal update declined",
         {},
         {{"clientversion", QJsonObject{{"download", "1"}, {"files", "a.bin"}}}},
         0,
         {1},
         1,
         "Everything okay",
         true,
         {question}},
        {"critical update declined",
         {},
         {{"clientversion", QJsonObject{{"download", "2"}, {"files", "a.bin"}}}},
         0,
         {1},
         0,
         "Critical update cancelled by user",
         false,
         {criticalQuestion, "Sie müssen das kritische Update installieren,\nbevor"}},
        {"no information",
         nullptr,
         {{"clientversion", QJsonObject{{"download", "4"}}}},
         0,
         {},
         0,
         "No info available on server",
         false,
         {"Auf dem Server wurden keine Informationen\n"}},
        {"no information, silent",
         nullptr,
         {{"clientversion", QJsonObject{{"download", "4"}}}},
         1,
         {},
         0,
         "No info available on server",
         false,
         {}},
        {"code 3",
         nullptr,
         {{"clientversion", QJsonObject{{"download", "3"}}}},
         0,
         {},
         0,
         "An error occurred",
         true,
         {}},
        {"config for another product",
         {},
         {{"configinfo", QJsonObject{{"product", "other"}, {"portalserver", "x"}}}},
         0,
         {},
         0,
         "No config info available",
         true,
         {"Es konnten keine Konfigurations-Informationen\n"}},
        {"update installed",
         {},
         {{"clientversion", QJsonObject{{"download", "1"}, {"files", "a.bin,b.bin"}}}},
         0,
         {0},
         0,
         "New version installed",
         true,
         {question, "Die Updates wurden erfolgreich installiert."}},
        {"one of three fails",
         {},
         {{"clientversion", QJsonObject{{"download", "1"}, {"files", "a.bin,missing.bin,b.bin"}}}},
         0,
         {0},
         0,
         "Error installing new version",
         true,
         {question, "Das automatische Update ist fehlgeschlagen. Bitte versuchen Sie es später "
                    "erneut oder laden Sie eine\nneue Programmversion von https://"}},
        {"silent critical update",
         {},
         {{"clientversion", QJsonObject{{"download", "2"}, {"files", "a.bin,b.bin"}}}},
         1,
         {},
         0,
         "New version installed",
         true,
         {}},
    };
    startServers();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string note = row.note ? row.note : R"({"version":"2.1.0.17"})";
        if (note == "-")
            writeFile(product, "#!/bin/sh\n");
        else
            makeProduct(product, note == "none" ? std::nullopt : std::optional(note));
        QJsonObject config = baseConfig();
        // Replaces whole top-level values, without merging. The row for another product gives a
        // configinfo of product and portalserver only, so the base's startpage is gone from it.
        for (auto i = row.change.begin(); i != row.change.end(); ++i)
            config[i.key()] = i.value();
        server->setConfig(config);
        // One server serves all rows and its log keeps growing, so the row's own requests are
        // those from this index on.
        const std::size_t before = server->requests().size();
        notifier.shown.clear();
        notifier.answers = row.answers;
        // Files of an earlier row must not count for this one: "one of three fails" comes right
        // after "update installed", whose a.bin and b.bin would otherwise satisfy the content
        // checks at the end.
        for (const char* name : {"a.bin", "b.bin"})
            std::filesystem::remove(name);

        const Outcome got = callVeskor(product, row.silent, 1);
        EXPECT_EQ(got.status, row.status);
        EXPECT_EQ(got.result, row.result);
        // Both iterators below have to come from the same container, hence one copy of the log
        // instead of two calls of requests().
        const auto all = server->requests();
        std::vector<LoggedRequest> made(all.begin() + static_cast<long>(before), all.end());
        const bool configAsked = std::any_of(made.begin(), made.end(), [](const auto& r) {
            return r.line == "GET configinfo HTTP/1.0";
        });
        EXPECT_EQ(configAsked, row.configRequested);
        // These statuses come from reading the product file alone, so the check has to end before
        // it asks the server anything.
        if (row.status.rfind("ungueltiges", 0) == 0 || row.status.rfind("keine", 0) == 0) {
            EXPECT_TRUE(made.empty());
        }
        // The outputs follow the configuration, not the result: "code 3" returns 0 and still fills
        // portal and start. The row for another product asks for the configuration but cannot use
        // it, so its outputs stay untouched, as when nothing was asked.
        if (configAsked && got.status != "No config info available") {
            EXPECT_EQ(got.portal, kPortal.toStdString());
            EXPECT_EQ(got.start, kStart.toStdString());
            // Every row is called with intern set to 1, and the last request of the row has to
            // carry it. back() is valid here because configAsked means that made has at least one
            // entry.
            EXPECT_NE(made.back().raw.find("<location>intern</location>"), std::string::npos);
        } else {
            EXPECT_EQ(got.portal, "unset");
        }
        const QStringList texts = boxTexts();
        // Fatal, since the loop below indexes row.boxes by the number of texts and would run past
        // its end if there were too many boxes. It ends the whole test, so later rows are not
        // tried.
        ASSERT_EQ(texts.size(), row.boxes.size()) << texts.join("|").toStdString();
        for (int i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(texts[i].startsWith(row.boxes[i])) << texts[i].toStdString();
        for (const auto& m : notifier.messages())
            EXPECT_EQ(m.caption, "ALM-Updateclient");
        // Covers the row with missing.bin between the two files as well: b.bin comes after the
        // failed download and still has to arrive, so one failure must not stop the rest.
        if (got.status == "New version installed" || got.status.rfind("Error inst", 0) == 0) {
            EXPECT_EQ(readFile("a.bin"), "A");
            EXPECT_EQ(readFile("b.bin"), "B");
        }
    }
}

TEST_F(CheckTest, PortBoxNamesOnlyTheClosedPortEvenWhenSilent) {
    // Leaves 9111 as the only one of the three ports that nothing listens on. The text is compared
    // in full further down, so an additional line for 9112 or 10000 would fail the test.
    startServers({9112, 10000});
    server->setConfig(baseConfig());
    const Outcome got = callVeskor(product, 1, 0);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, "Problems with some TCP ports");
    const auto messages = notifier.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].icon, ANotifier::Icon::Critical);
    EXPECT_EQ(messages[0].text,
              "Bei der Überprüfung der Umgebung sind Fehler aufgetreten.\n"
              "Folgende Ports sind anscheinend in Ihrer Firewall nicht freigegeben:\n\n"
              "Port 9111 (TCP)\t\tzu\tlocalhost\n"
              "\nBitte schalten Sie die entsprechenden Ports in Ihrer Firewall frei.\n"
              "Weitere Informationen finden Sie im Internet unter der Adresse\n\n\t"
              "https://www.webdesk.example/info\n\nDie Anwendung wird sicherheitshalber beendet.");
    // The port check comes before the clock check: with a port closed, the server is not even
    // asked for its time.
    EXPECT_FALSE(requested(*server, "GET timestamp HTTP/1.0"));
}

TEST_F(CheckTest, StamporaSkipsPortsClockAndConfiguration) {
    // Only the request port answers, and the server's clock is far off: neither matters here.
    startServers({9112});
    QJsonObject config = baseConfig();
    // A whole day, 24 times the 3600 s at which checkVeskor already refuses.
    config["clockoffset"] = 86400;
    struct Row {
        const char* name;
        QJsonObject clientversion;
        int intern;
        int result;
        std::string status;
        QStringList boxes;
    };
    // No answers are set, so the question in the last row gets the notifier's default. The
    // expected failure box shows that this default accepts the update.
    const Row rows[] = {
        {"no update", QJsonObject{{"download", "0"}}, 0, 1, "Everything okay", {}},
        {"no update, intern", QJsonObject{{"download", "0"}}, 1, 1, "Everything okay", {}},
        {"failed download",
         QJsonObject{{"download", "2"}, {"files", "missing.bin"}},
         0,
         0,
         "Error installing new version",
         {"Für das Programm ist ein KRITISCHES", "Das automatische Update ist fehlgeschlagen."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        config["clientversion"] = row.clientversion;
        server->setConfig(config);
        notifier.shown.clear();
        const char* status = nullptr;
        EXPECT_EQ(checkStampora(0, row.intern, product.c_str(), &status), row.result);
        EXPECT_EQ(std::string(status), row.status);
        const QStringList texts = boxTexts();
        ASSERT_EQ(texts.size(), row.boxes.size());
        for (int i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(texts[i].startsWith(row.boxes[i])) << texts[i].toStdString();
        if (row.boxes.size() == 2) {
            // Compared in full, because checkVeskor's box starts with the same sentence and then
            // goes on asking the user to try again. A comparison of beginnings would accept that
            // longer text here.
            EXPECT_EQ(texts[1], row.boxes[1]);
        }
    }
    // Lists what is allowed instead of what is forbidden: a request for the timestamp or the
    // configuration, or one of a new kind, fails the test for any row.
    for (const std::string& line : requestLines(*server))
        EXPECT_TRUE(line == "POST clientversion HTTP/1.0" || line == "GET download HTTP/1.0")
            << line;
}

// The batch from the server is started detached; it writes its pid, and the test ends it.
TEST_F(CheckTest, DownloadedBatchIsStartedAndAStaleOneIsNot) {
    startServers();
    // The pid is written under another name and then renamed, so the test cannot find a marker
    // that is still empty and fail to parse it. With exec, sleep takes over the shell's process,
    // so the pid written by the shell is the one to end.
    const std::string batch = "echo $$ > marker.new && mv marker.new marker\nexec sleep 60\n";
    QJsonObject config = baseConfig();
    config["clientversion"] = QJsonObject{{"download", "1"}, {"files", "updkit_update.bat"}};
    config["files"] = QJsonObject{
        {"updkit_update.bat", QJsonObject{{"content", QString::fromStdString(base64Of(batch))}}}};
    server->setConfig(config);
    // Both entry points have to treat the batch alike: 0 stands for checkVeskor, 1 for
    // checkStampora. The portal and start outputs are passed only in the first round.
    for (auto call : {0, 1}) {
        SCOPED_TRACE(call == 0 ? "checkVeskor" : "checkStampora");
        // Otherwise the second round would find the first one's marker at once and read the pid of
        // a process already ended.
        std::filesystem::remove("marker");
        const char* status = nullptr;
        const char* portal = "unset";
        const char* start = "unset";
        int r = call == 0 ? checkVeskor(1, 0, product.c_str(), &status, &portal, &start)
                          : checkStampora(1, 0, product.c_str(), &status);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(std::string(status), "New UPDKIT version installed");
        EXPECT_STREQ(portal, "unset");
        // Fatal, because std::stoi would throw on the text of a marker that does not exist.
        ASSERT_TRUE(waitUntil([] { return std::filesystem::exists("marker"); }, 10000));
        const pid_t pid = std::stoi(readFile("marker"));
        EXPECT_GT(pid, 1);
        // kill succeeds only for a process that exists, so this also shows that the batch goes on
        // running after the check has returned.
        EXPECT_EQ(::kill(pid, SIGTERM), 0);
    }
    EXPECT_FALSE(requested(*server, "GET configinfo HTTP/1.0"));

    // Listed, but the server has no such file: the batch already lying here stays unstarted.
    config["files"] = QJsonObject{};
    server->setConfig(config);
    // The marker has to be gone before the call, and the batch put in place has the same contents
    // as the one that ran before. A marker that appears now can only mean that the old batch was
    // started.
    std::filesystem::remove("marker");
    writeFile("updkit_update.bat", batch);
    const char* status = nullptr;
    EXPECT_EQ(checkStampora(1, 0, product.c_str(), &status), 0);
    // The status is the same as for a batch that was started, so only the missing marker tells the
    // two cases apart.
    EXPECT_EQ(std::string(status), "New UPDKIT version installed");
    // The expected outcome is that the time runs out, so a passing run waits for the whole limit.
    EXPECT_FALSE(waitUntil([] { return std::filesystem::exists("marker"); }, 1500));
}

TEST_F(CheckTest, ReadOnlyFolder) {
    startServers();
    ASSERT_TRUE(makeReadOnly(workDir.path()));
    // Entered again, so that the working directory is the read-only mount, not what lies below.
    std::filesystem::current_path(workDir.path());
    struct Row {
        const char* name;
        QString code;
        int silent;
        int result;
        std::string status;
        QStringList boxes;
    };
    // Silent mode treats the two kinds of update differently. A normal one is passed over without
    // a box and the result is 1, while a critical one returns 0 and shows its box although the
    // call is silent. When asked, the user sees three boxes in turn: the question, the missing
    // rights and the failure.
    const Row rows[] = {
        {"silent, normal update",
         "1",
         1,
         1,
         "Could not install new version because we are silent and have no write access",
         {}},
        {"silent, critical update",
         "2",
         1,
         0,
         "Error installing new version",
         {"Das automatische Update ist wegen unzureichender Berechtigungen fehlgeschlagen.\n"}},
        {"asked",
         "1",
         0,
         0,
         "Error installing new version",
         {"Für das Programm ist ein Update",
          "Sie besitzen nicht die erforderlichen Rechte, um ein Update durchzuführen!\n\n",
          "Das automatische Update ist fehlgeschlagen. Bitte"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject config = baseConfig();
        config["clientversion"] = QJsonObject{{"download", row.code}, {"files", "a.bin"}};
        server->setConfig(config);
        notifier.shown.clear();
        const Outcome got = callVeskor(product, row.silent, 0);
        EXPECT_EQ(got.result, row.result);
        EXPECT_EQ(got.status, row.status);
        const QStringList texts = boxTexts();
        ASSERT_EQ(texts.size(), row.boxes.size()) << texts.join("|").toStdString();
        for (int i = 0; i < texts.size(); ++i)
            EXPECT_TRUE(texts[i].startsWith(row.boxes[i])) << texts[i].toStdString();
    }
    // Neither a part of a.bin nor a file from the test for write access may be left behind.
    EXPECT_EQ(workDirEntries(), std::vector<std::string>{});
}

// While the downloads run, the GUI thread keeps running its events: the dialog is shown and
// animated there, and a second call is refused.
TEST_F(CheckTest, ProgressDialogLivesOnTheGuiThread) {
    startServers();
    QJsonObject config = baseConfig();
    config["clientversion"] = QJsonObject{{"download", "1"}, {"files", "a.bin,b.bin"}};
    // Slows the downloads down so that the 20 ms timer below can look at the dialog many times
    // while they run.
    config["delay"] = 1.0;
    server->setConfig(config);

    int ticks = 0, visible = 0, maxValue = -1;
    bool wrongThread = false, wrongLook = false;
    std::string nestedStatus;
    int nestedResult = -1;
    QTimer probe;
    // The probe belongs to this thread, so it ticks only while the check running here processes
    // events. Each tick collects what it sees in the variables outside, which are judged after the
    // call.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++ticks;
        // There is no dialog before the installation starts, so such ticks count in ticks but not
        // in visible.
        if (!progressDialog)
            return;
        visible += progressDialog->isVisible() ? 1 : 0;
        maxValue = std::max(maxValue, progressDialog->value());
        // The flags only ever go from false to true, so one wrong sight among many ticks is enough
        // to fail the test.
        wrongThread |= progressDialog->thread() != QThread::currentThread();
        wrongLook |= progressDialog->objectName() != "Fortschritt" ||
                     progressDialog->windowTitle() != "ALM-Updateclient" ||
                     progressDialog->labelText() !=
                         "Programm-Updates werden installiert. Dieser Vorgang kann mehrere "
                         "Minuten dauern..." ||
                     progressDialog->maximum() != 101;
        // Calls into the library from inside the running check, as a button of the application
        // could. The result starts at -1 and the refusal sets it to 0, so this happens on the
        // first tick that finds a dialog and not again.
        if (nestedResult < 0) {
            const char* status = nullptr;
            nestedResult = checkStampora(1, 0, product.c_str(), &status);
            nestedStatus = status;
        }
    });
    probe.start(20);
    const Outcome got = callVeskor(product, 1, 0);
    probe.stop();
    EXPECT_EQ(got.status, "New version installed");
    // More than 20 ticks of 20 ms mean over 400 ms in which events were handled. A check that
    // blocked this thread during the downloads would give far fewer.
    EXPECT_GT(ticks, 20);
    EXPECT_GT(visible, 20);
    // maxValue starts at -1, so this also fails if no dialog was ever seen. The maximum of 101
    // must not be seen either; by default a QProgressDialog resets and hides itself on reaching
    // it.
    EXPECT_GE(maxValue, 1);
    EXPECT_LT(maxValue, 101);
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(wrongLook);
    EXPECT_EQ(nestedResult, 0);
    EXPECT_EQ(nestedStatus, "Another update check is running");
    EXPECT_EQ(progressDialog, nullptr);
    EXPECT_EQ(readFile("a.bin"), "A");
}

// getImage from another thread while a check installs: the installation's worker reads the
// download client's server, which getImage would set. The call is refused as busy and asks the
// server nothing; once the check is over it works again.
TEST_F(CheckTest, GetImageDuringACheckIsRefusedAsBusy) {
    startServers();
    QJsonObject config = baseConfig();
    config["clientversion"] = QJsonObject{{"download", "1"}, {"files", "a.bin,b.bin"}};
    config["delay"] = 1.0;
    server->setConfig(config);

    // The outputs start with values of their own, so a refused call that still wrote to one of
    // them would show.
    struct Call {
        int result = -1;
        int lastId = 7;
        std::string url = "unchanged";
        int seconds = 9;
        std::string data = "unchanged";
        void run() {
            // Runs getImage on another thread but waits for it here. When the probe calls this,
            // the GUI thread stands still until getImage returns, so the refusal must not depend
            // on that thread handling events.
            std::thread caller([this] { result = getImage(&lastId, &url, &seconds, &data); });
            caller.join();
        }
    };
    Call during;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Asks once, and only while the dialog exists, which is the time in which the installation
        // runs.
        if (during.result < 0 && progressDialog)
            during.run();
    });
    probe.start(20);
    const Outcome got = callVeskor(product, 1, 0);
    probe.stop();
    EXPECT_EQ(got.status, "New version installed");
    EXPECT_EQ(during.result, 0);
    EXPECT_EQ(during.lastId, 7);
    EXPECT_EQ(during.url, "unchanged");
    EXPECT_EQ(during.seconds, 9);
    // Has to be checked before the second call, whose request goes into the same log.
    EXPECT_FALSE(requested(*server, "GET image HTTP/1.0"));

    // Shows that the busy state ends with the check: the same call now returns 1 and reaches the
    // server.
    Call after;
    after.run();
    EXPECT_EQ(after.result, 1);
    EXPECT_TRUE(requested(*server, "GET image HTTP/1.0"));
}

// A file that cannot be written is reported from the worker thread; its box still appears on
// the GUI thread, between the question and the failure box.
TEST_F(CheckTest, WriteFailureBoxDuringTheDownloadsIsShownOnTheGuiThread) {
    startServers();
    QJsonObject config = baseConfig();
    config["clientversion"] = QJsonObject{{"download", "1"}, {"files", "a.bin,b.bin"}};
    server->setConfig(config);
    // A folder in the file's place makes the write fail for root as well, which missing
    // permissions would not do. The file inside keeps a plain remove from clearing the folder
    // away.
    std::filesystem::create_directory("a.bin");
    writeFile("a.bin/inside", "x");

    // Nothing here registers this notifier, so it has to take over from the fixture's on
    // construction for the three boxes below to be found in it. It notes the thread of each box
    // and leaves the rest to RecordingNotifier.
    struct ThreadNotifier : RecordingNotifier {
        int show(const Message& message) override {
            offGuiThread |= QThread::currentThread() != qApp->thread();
            return RecordingNotifier::show(message);
        }
        bool offGuiThread = false;
    } threadNotifier;
    const Outcome got = callVeskor(product, 0, 0);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, "Error installing new version");
    QStringList texts;
    for (const auto& m : threadNotifier.messages())
        texts << m.text;
    ASSERT_EQ(texts.size(), 3) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("Für das Programm ist ein Update"));
    EXPECT_TRUE(texts[1].startsWith("Die Datei 'a.bin' konnte nicht geschrieben werden!\n\n"));
    EXPECT_TRUE(texts[2].startsWith("Das automatische Update ist fehlgeschlagen. Bitte"));
    EXPECT_FALSE(threadNotifier.offGuiThread);
    // The failed a.bin does not end the installation: the file listed after it is still fetched
    // and written.
    EXPECT_EQ(readFile("b.bin"), "B");
    EXPECT_TRUE(std::filesystem::is_directory("a.bin"));
}

// An update whose file cannot be written: the old file stays, nothing is left beside it, and
// the system's reason follows the box's text and is written out, also when no box is shown.
TEST_F(CheckTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    startServers();
    struct Row {
        const char* name;
        int error;
        // 256 << 10 is 262144 bytes, a quarter of the 1048576 that a.bin needs, so the write runs
        // out of space. 8 << 20 is eight times the need, so in the other row only the folder can
        // be the cause.
        std::size_t room; // of the folder; a.bin has 1 MiB
        // Called once the row's folder is the working directory, so that its relative names land
        // on the small file system.
        void (*setUp)();
    };
    const Row rows[] = {
        {"disk full", ENOSPC, 256 << 10, [] { writeFile("a.bin", "old a"); }},
        {"folder in the file's place", EISDIR, 8 << 20,
         [] {
             std::filesystem::create_directory("a.bin");
             writeFile("a.bin/inside", "old a");
         }},
    };
    QJsonObject config = baseConfig();
    config["clientversion"] = QJsonObject{{"download", "1"}, {"files", "a.bin,b.bin"}};
    config["files"] = QJsonObject{{"a.bin", QJsonObject{{"size", 1 << 20}}},
                                  {"b.bin", QJsonObject{{"content", "Qg=="}}}};
    server->setConfig(config);
    for (const Row& row : rows) {
        for (const int silent : {0, 1}) {
            SCOPED_TRACE(std::string(row.name) + (silent ? ", silent" : ""));
            // A folder of its own, a file system with the row's room.
            const std::string dir =
                workDir.path() + "/" + std::to_string(rows - &row) + std::to_string(silent);
            // The row part of the name is rows - &row, which is 0 or -1. With silent added, the
            // four folders are 00, 01, -10 and -11, so no round meets the files of another.
            std::filesystem::create_directory(dir);
            ASSERT_TRUE(mountSmallTmpfs(dir, row.room));
            // Entered only after the mount; a working directory entered earlier would still be the
            // folder underneath, without the size limit.
            std::filesystem::current_path(dir);
            // The new file system starts empty, so the certificates have to be put into it again.
            nettest::copyFile(certs + "/ssl.pem", "ssl.pem");
            nettest::copyFile(certs + "/ca.pem", "cacert.pem");
            row.setUp();
            notifier.shown.clear();

            // The capture ends straight after the call and before the first assertion that can
            // leave the test, so that it cannot stay switched on for what follows.
            testing::internal::CaptureStdout();
            const Outcome got = callVeskor(product, silent, 0);
            const std::string trace = testing::internal::GetCapturedStdout();
            const std::string reason = std::strerror(row.error);
            EXPECT_EQ(got.status, "Error installing new version");
            // The line breaks around the message require it to be a line of its own, with nothing
            // after the system's reason.
            EXPECT_NE(trace.find("\nwrite error: a.bin: " + reason + "\n"), std::string::npos)
                << trace;
            const QStringList texts = boxTexts();
            // Without boxes the output is the only place where a silent caller's user can find the
            // reason.
            if (silent) {
                EXPECT_TRUE(texts.isEmpty()) << texts.join("|").toStdString();
            } else {
                ASSERT_EQ(texts.size(), 3) << texts.join("|").toStdString();
                EXPECT_TRUE(texts[1].startsWith("Die Datei 'a.bin' konnte nicht geschrieben "
                                                "werden!\n\nBitte stellen Sie sicher"));
                // strerror gives text in the encoding of the locale, hence fromLocal8Bit for the
                // comparison.
                EXPECT_TRUE(texts[1].endsWith("(https://www.webdesk.example/support).\n\n" +
                                              QString::fromLocal8Bit(reason.c_str())))
                    << texts[1].toStdString();
            }
            // In the folder row the old content is the file inside, which has to survive just as
            // the old a.bin does when the disk is full.
            EXPECT_EQ(readFile(row.error == EISDIR ? "a.bin/inside" : "a.bin"), "old a");
            EXPECT_EQ(readFile("b.bin"), "B");
            // A temporary file left by the failed write would show up here. The extra parentheses
            // keep the macro from splitting its arguments at the comma in the braces.
            EXPECT_EQ(workDirEntries(), (std::vector<std::string>{"a.bin", "b.bin"}));
            // The folder has to be left before it is unmounted, and the next round builds its path
            // from the work folder again.
            std::filesystem::current_path(workDir.path());
            ::umount2(dir.c_str(), MNT_DETACH);
        }
    }
}

TEST_F(CheckTest, WriteTestIgnoresAPlantedLink) {
    // A write test that opened its file by name and followed the link would overwrite this text.
    // The target lies outside the work folder, which is why it is removed by hand at the end.
    writeFile("/tmp/updkit-planted-target", "keep");
    ASSERT_EQ(::symlink("/tmp/updkit-planted-target", "this_dir_is_writable"), 0);
    // The folder counts as writable although the name is already taken by the link.
    EXPECT_EQ(isCurrentDirWritable(), 1);
    EXPECT_EQ(readFile("/tmp/updkit-planted-target"), "keep");
    // The link itself has to stay as well, with no other file left beside it.
    EXPECT_EQ(workDirEntries(), std::vector<std::string>{"this_dir_is_writable"});
    std::filesystem::remove("/tmp/updkit-planted-target");
}

} // namespace
