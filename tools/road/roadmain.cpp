// webdesk-road: the client end to end. Beside a private pcscd with the virtual reader it starts
// the test portal, the gui server and a web application on loopback, and runs the launcher
// (startFAI of libwebdesk.so) with the portal's address and the start page.
//
// With a display (DISPLAY set, no --headless) the client's window is shown and a person inserts
// the simulated card by typing "insert" here ("remove" pulls it), enters the PIN on the pad and
// browses. Headless, a scripted user loaded into the launcher walks the road, saving a
// screenshot per step; afterwards the servers' logs and the client's own report are checked.
//
// Usage: webdesk-road [--headless] [--road NAME] [--card FAMILY] [--shots FOLDER] [--runs N]
//                     [--cycles N] [--navigations N] [--keep]
// Roads: full (logon, gui request, signature, logout), pulled (the card pulled while logged on),
// removed (pulled at the PIN page), wrongpin, pulledlogon (pulled during the logon), refused
// (the portal refuses the card), unreachable (no portal), soak (--cycles of card in, PIN page,
// abort, card out in one client), firstpage (the start page shown, timed from the client's
// start), longday (--navigations, 2000 by default, in one logon at the client's pace, then the
// logout; the client's and its render processes' memory every 200, the tickets registered
// against those carried). Cards: m4_3 (default), gpk16000, gpk8000-older.
// --runs repeats the road, each time with a fresh launcher, and prints each run's wall time.
// Exit status 0 when every run reached its end and every check held.

#include "nettestsupport.h"
#include "pcscsandbox.h"
#include "roadengine.h"
#include "roadpeers.h"
#include "tconnection.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    bool headless = false;
    std::string road = "full";
    std::string family = "m4_3";
    std::string shots = "webdesk-road-shots";
    int runs = 1;
    int cycles = 100;
    int navigations = 2000;
    bool keep = false;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string passPhrase() {
    char buffer[64] = {};
    const int length = pemPasswordCallback(buffer, sizeof buffer, 0, nullptr);
    std::string phrase(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
    std::memset(buffer, 0, sizeof buffer);
    return phrase;
}

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// Processes of the road's namespace that belong to the client side and must be gone.
std::vector<std::string> leftoverProcesses() {
    std::vector<std::string> left;
    for (const std::string& name : entriesOf("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readFile("/proc/" + name + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        if (cmdline.find("vpcd-bridge") != std::string::npos ||
            cmdline.find("webdesk-launcher") != std::string::npos ||
            cmdline.find("QtWebEngineProcess") != std::string::npos)
            left.push_back(name + ": " + cmdline);
    }
    return left;
}

// The processes of the namespace that hold each socket.
std::map<std::string, std::set<std::string>> socketHolders() {
    std::map<std::string, std::set<std::string>> holders;
    for (const std::string& pid : entriesOf("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const std::string& fd : entriesOf("/proc/" + pid + "/fd")) {
            std::error_code error;
            const std::string target =
                fs::read_symlink("/proc/" + pid + "/fd/" + fd, error).string();
            if (!error && target.rfind("socket:", 0) == 0)
                holders[target].insert(pid);
        }
    }
    return holders;
}

// What a process left behind is doing: its state and parent, where it waits in the kernel, and
// the sockets it holds with the other processes of the namespace that hold them too (a helper of
// the engine ends when its socket to the client closes, which it does not while another process
// holds the client's end).
void describeLeftover(const std::string& pid,
                      const std::map<std::string, std::set<std::string>>& holders) {
    const std::string stat = readFile("/proc/" + pid + "/stat");
    const std::size_t close = stat.rfind(')');
    const std::string fields = close == std::string::npos ? stat : stat.substr(close + 2);
    std::istringstream in(fields);
    std::string state, ppid;
    in >> state >> ppid;
    std::string wchan = readFile("/proc/" + pid + "/wchan");
    std::printf("road: left: %s: state %s, parent %s, waits in %s\n", pid.c_str(), state.c_str(),
                ppid.c_str(), wchan.empty() ? "-" : wchan.c_str());
    for (const auto& [socket, processes] : holders) {
        if (!processes.count(pid))
            continue;
        std::string names;
        for (const std::string& holder : processes) {
            std::string cmdline = readFile("/proc/" + holder + "/cmdline");
            cmdline = cmdline.substr(0, cmdline.find('\0'));
            names += " " + holder + " (" + cmdline.substr(cmdline.rfind('/') + 1) + ")";
        }
        std::printf("road: left: %s holds %s, with%s\n", pid.c_str(), socket.c_str(),
                    names.c_str());
    }
}

class Checks {
public:
    void operator()(bool ok, const std::string& text) {
        std::printf("check: %s: %s\n", ok ? "ok" : "FAILED", text.c_str());
        failed = failed || !ok;
    }
    bool failed = false;
};

// Lines of a JSON-lines log that hold every one of the given texts.
int linesWith(const std::string& log, std::initializer_list<std::string> texts) {
    std::istringstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& t : texts)
            all = all && line.find(t) != std::string::npos;
        n += all ? 1 : 0;
    }
    return n;
}

// The tickets that the web application received with its start page and that the portal had
// registered for the user's session: a ticket is a value the portal knows.
int registeredStartTickets(const std::string& webapp, const std::string& portal) {
    const std::string tag = "\"X-Veskor-Ticket\": \"";
    std::istringstream in(webapp);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(tag);
        if (line.find("/start?") == std::string::npos || at == std::string::npos)
            continue;
        const std::size_t from = at + tag.size();
        const std::string ticket = line.substr(from, line.find('"', from) - from);
        if (ticket.size() == 48 &&
            linesWith(portal, {"\"step\": \"registerticket\"", "\"userid\": \"0815\"",
                               "\"sessionid\": \"S-4711\"", "\"ticket\": \"" + ticket + "\""}) == 1)
            ++n;
    }
    return n;
}

// The value of "name": "..." in a JSON line, or an empty text.
std::string jsonText(const std::string& line, const std::string& name) {
    const std::string tag = "\"" + name + "\": \"";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + tag.size();
    return line.substr(from, line.find('"', from) - from);
}

// The tickets the portal was given against those the web application's requests carried.
struct TicketFigures {
    int registrations = 0;        // registerticket requests at the portal
    int carried = 0;              // distinct tickets in the web application's requests
    int requestsWithTicket = 0;   // its requests that carried one
    int carriedUnregistered = 0;  // carried, but never given to the portal
    int registeredNotCarried = 0; // given to the portal, but no request carried them
};

TicketFigures ticketFigures(const std::string& portal, const std::string& webapp) {
    TicketFigures f;
    std::set<std::string> registered;
    std::istringstream portalLines(portal);
    for (std::string line; std::getline(portalLines, line);)
        if (line.find("\"step\": \"registerticket\"") != std::string::npos) {
            ++f.registrations;
            registered.insert(jsonText(line, "ticket"));
        }
    std::set<std::string> carried;
    std::istringstream webappLines(webapp);
    for (std::string line; std::getline(webappLines, line);) {
        const std::string ticket = jsonText(line, "X-Veskor-Ticket");
        if (ticket.empty())
            continue;
        ++f.requestsWithTicket;
        carried.insert(ticket);
    }
    f.carried = static_cast<int>(carried.size());
    for (const std::string& t : carried)
        f.carriedUnregistered += registered.count(t) ? 0 : 1;
    for (const std::string& t : registered)
        f.registeredNotCarried += carried.count(t) ? 0 : 1;
    return f;
}

std::string describe(const TicketFigures& f) {
    return std::to_string(f.registrations) + " registrations at the portal, " +
           std::to_string(f.carried) + " tickets carried (in " +
           std::to_string(f.requestsWithTicket) + " requests); " +
           std::to_string(f.registeredNotCarried) + " registered and never carried, " +
           std::to_string(f.carriedUnregistered) + " carried and never registered";
}

// The highest navigation of the long day that reached the web application (its pages are
// titled "day N"), 0 when none did.
int lastDayRequested(const std::string& webapp) {
    int last = 0;
    const std::string tag = "title=day%20";
    for (std::size_t at = webapp.find(tag); at != std::string::npos; at = webapp.find(tag, at + 1))
        last = std::max(last, std::atoi(webapp.c_str() + at + tag.size()));
    return last;
}

std::string hexOf(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// The launcher as a child: standard output on a pipe that the road reads line by line,
// standard error into the road folder's client.log.
class Client {
public:
    Client(const std::vector<std::string>& argv, const std::string& folder) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (folder + "/client.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int r = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output = out[0];
        if (r != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~Client() {
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(output);
    }
    // Echoes what the client printed within waitMs; the exit status once it has ended.
    std::optional<int> poll(int waitMs) {
        pollfd p{output, POLLIN, 0};
        if (::poll(&p, 1, waitMs) > 0) {
            char block[4096];
            const ssize_t r = ::read(output, block, sizeof block);
            if (r > 0) {
                std::fwrite(block, 1, static_cast<std::size_t>(r), stdout);
                std::fflush(stdout);
                printed.append(block, static_cast<std::size_t>(r));
            }
        }
        int status = 0;
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            signalled = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        if (exited)
            return exitStatus;
        return std::nullopt;
    }
    void kill() { ::kill(pid, SIGKILL); }
    // The signal that ended the client, 0 when it exited by itself.
    int signal() const { return signalled; }
    std::string printed;

private:
    pid_t pid = -1;
    int output = -1;
    bool exited = false;
    int exitStatus = 0;
    int signalled = 0;
};

// The bridge as a person runs it from the road's terminal.
class HandBridge {
public:
    explicit HandBridge(std::string card) : card(std::move(card)) {}
    ~HandBridge() { remove(); }
    void command(const std::string& line) {
        if (line == "insert" && pid <= 0) {
            std::vector<char*> argv{
                const_cast<char*>(ROAD_BRIDGE), const_cast<char*>("--card"), card.data(),
                const_cast<char*>("--reader"),  const_cast<char*>("0"),      nullptr};
            if (::posix_spawn(&pid, ROAD_BRIDGE, nullptr, nullptr, argv.data(), environ) != 0)
                pid = -1;
            std::printf("road: card %s\n", pid > 0 ? "inserted" : "not inserted");
        } else if (line == "remove") {
            remove();
            std::printf("road: card removed\n");
        }
        std::fflush(stdout);
    }
    void remove() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    std::string card;
    pid_t pid = -1;
};

// The checks of a road from the servers' logs and the client's report.
void checkRoad(const Options& o, const RoadPeers& peers, const std::string& clientOutput,
               Checks& check) {
    const std::string portal = readFile(peers.portalLog());
    const std::string webapp = readFile(peers.webappLog());
    const std::string gui = peers.guiOutput();
    const int secondIn = linesWith(portal, {"\"dir\": \"in\"", "\"step\": \"second\""});
    const int logonOk =
        linesWith(portal, {"\"dir\": \"out\"", "\"step\": \"second\"", hexOf("HTTP/1.0 200")});
    const int refused =
        linesWith(portal, {"\"dir\": \"out\"", "\"step\": \"second\"", hexOf("HTTP/1.0 403")});
    const int finish = linesWith(portal, {"\"dir\": \"in\"", "\"step\": \"finish\""});
    const bool boxShown = clientOutput.find("road: box") != std::string::npos;

    if (o.road == "full" || o.road == "pulled") {
        check(secondIn == 1 && logonOk == 1,
              "the portal took the card's signed challenge and answered 200");
        check(finish == 1 && linesWith(portal, {"finish-values", "<userid>0815</userid>"}) == 1,
              "the portal received finishSession for the user");
    }
    if (o.road == "full") {
        check(linesWith(webapp, {"/start?", "\"X-Veskor-Sessionid\": \"S-4711\"",
                                 "\"X-Veskor-Userid\": \"0815\""}) >= 1 ||
                  linesWith(webapp, {"/start?", "pxsessionid", "S-4711"}) >= 1,
              "the trusted web application received the session with the start page");
        check(registeredStartTickets(webapp, portal) >= 1,
              "the start page's ticket header carried a ticket the portal had registered");
        check(linesWith(webapp, {"guirequest=1"}) >= 1,
              "the page asking for gui service was loaded");
        check(linesWith(gui, {"\"event\": \"register\"", "\"parole\": \"S-4711_0815\""}) == 1,
              "the gui connector registered with the parole");
        check(linesWith(gui, {"\"event\": \"answer\"", "<success>1</success>",
                              "\"verified\": true"}) == 1,
              "the gui server received the signature and verified it with the card's key");
    }
    if (o.road == "soak") {
        // Flat from the tenth cycle on, once the web engine and the card classes are warm; the
        // engine's pooled threads and their descriptors come and go by one or two, where a
        // leak per cycle would grow by tens.
        struct Reading {
            long fds = -1, threads = -1, kib = -1;
        };
        std::vector<Reading> readings;
        std::istringstream lines(clientOutput);
        for (std::string line; std::getline(lines, line);) {
            Reading r;
            int cycle = 0;
            if (std::sscanf(line.c_str(),
                            "soak: cycle %d: %ld open file descriptors, %ld threads, %ld KiB",
                            &cycle, &r.fds, &r.threads, &r.kib) == 4 &&
                cycle >= 10)
                readings.push_back(r);
        }
        const bool flat = readings.size() >= 2 && readings.back().fds <= readings.front().fds + 3 &&
                          readings.back().threads <= readings.front().threads + 3 &&
                          readings.back().kib <= readings.front().kib * 11 / 10;
        check(flat, "descriptors, threads and memory stay flat from cycle 10 on");
    }
    if (o.road == "longday") {
        check(secondIn == 1 && logonOk == 1, "one logon at the portal");
        check(linesWith(clientOutput,
                        {"longday: " + std::to_string(o.navigations) + " navigations shown"}) == 1,
              "every navigation's page was shown");
        check(finish == 1 && linesWith(portal, {"finish-values", "<userid>0815</userid>"}) == 1,
              "the logout reached the portal (finishSession for the user)");
        const TicketFigures f = ticketFigures(portal, webapp);
        std::printf("longday: at the end: %s\n", describe(f).c_str());
        // What the client left behind, as the servers saw it: tickets still registered that no
        // request carried (the portal forgets them by itself), and registrations after the
        // logout.
        const std::size_t finishAt = portal.find("\"step\": \"finish\"");
        const int lateRegistrations =
            finishAt == std::string::npos
                ? 0
                : linesWith(portal.substr(finishAt), {"\"step\": \"registerticket\""});
        std::printf("longday: left at the end: %d tickets registered and never carried; %d "
                    "registrations after the logout\n",
                    f.registeredNotCarried, lateRegistrations);
        check(f.carriedUnregistered == 0, "every ticket carried had been given to the portal");
        // Registrations that no request carried are bounded by the ticket pool's reserve (32 in
        // any ten minutes), whatever the day's length and pace; the short day stays within one.
        constexpr int reserve = 32;
        if (o.navigations <= 200)
            check(f.registrations <= f.carried + reserve,
                  "registrations at most the tickets carried and the pool's reserve of " +
                      std::to_string(reserve));
    }
    if (o.road == "removed" || o.road == "soak")
        check(secondIn == 0 && finish == 0, "no logon reached the portal");
    if (o.road == "wrongpin") {
        check(logonOk == 0 && finish == 0, "no logon at the portal");
        check(linesWith(clientOutput, {"road: box", "Die PIN ist falsch"}) == 1,
              "the client told the user about the wrong PIN");
        // The M4.3 card keeps its count of tries to itself; the others tell it.
        if (o.family != "m4_3")
            check(linesWith(clientOutput, {"road: box", "gesperrt wird: 2"}) == 1,
                  "the message names the two tries left");
    }
    if (o.road == "pulledlogon")
        check(logonOk == 0 && finish == 0, "no logon at the portal");
    if (o.road == "refused") {
        check(refused == 1 && logonOk == 0, "the portal refused the card");
        check(boxShown, "the client showed the refusal");
    }
    if (o.road == "unreachable")
        check(boxShown && portal.empty(), "the client showed that the portal cannot be reached");
}

// The screenshots of a run, stepNN.png, in the order of their steps.
std::vector<std::string> shotsIn(const std::string& folder) {
    std::vector<std::string> shots;
    for (const std::string& name : entriesOf(folder))
        if (name.size() == 10 && name.starts_with("step") && name.ends_with(".png"))
            shots.push_back(folder + "/" + name);
    return shots; // the set sorts the two-digit numbers
}

// Each screenshot shows its own step: a picture the same as the one before it is a stale one.
// The first such pair, or an empty text.
std::string repeatedShot(const std::vector<std::string>& shots) {
    for (std::size_t i = 1; i < shots.size(); ++i)
        if (readFile(shots[i]) == readFile(shots[i - 1]))
            return fs::path(shots[i]).filename().string() + " is " +
                   fs::path(shots[i - 1]).filename().string();
    return std::string();
}

// The portal's own time (request read to answer sent) for the logon's two requests; -1 when
// its log holds none.
double portalWork(const std::string& log) {
    std::istringstream in(log);
    double ms = -1;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("\"ms\": ");
        if (line.find("\"step\": \"work\"") == std::string::npos || at == std::string::npos ||
            (line.find("\"request\": \"first\"") == std::string::npos &&
             line.find("\"request\": \"second\"") == std::string::npos))
            continue;
        ms = std::max(ms, 0.0) + std::atof(line.c_str() + at + 6);
    }
    return ms;
}

// How a run of the road ended.
struct Outcome {
    bool failed = false;
    // The engine could not start a render process during the run (its own report, or its
    // zygote's message), or a load stalled in a plain web view too, and the client did not
    // crash.
    bool engineOnly = false;
};

Outcome runOnce(const Options& o, const std::string& certs, int run) {
    const RoadPeers::Card* card = RoadPeers::card(o.family);
    char pattern[] = "/tmp/webdesk-road-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    const std::string folder = pattern;
    nettest::copyFile(certs + "/ssl.pem", folder + "/ssl.pem");
    nettest::copyFile(certs + "/ca.pem", folder + "/cacert.pem");
    for (const auto& entry : fs::directory_iterator(ROAD_TRANSLATIONS)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("fai_") && name.ends_with(".qm"))
            nettest::copyFile(entry.path().string(), folder + "/" + name);
    }
    // A desktop-sized screen, so that the screenshots show whole pages (the offscreen
    // platform's own screen is 800 x 800).
    const std::string screen = folder + "/screen.json";
    std::ofstream(screen) << R"({"screens": [{"name": "road", "x": 0, "y": 0, "width": 1920, )"
                             R"("height": 1200, "logicalDpi": 96}]})";
    std::ofstream(folder + "/config.xml")
        << "<!DOCTYPE config><config><server><portal><host/><port/></portal></server><card>"
           "<readername>Virtual PCD 00 00</readername></card>"
           "<browser><tickethost>127.0.0.1</tickethost>"
        << (o.road == "longday" ? "<maxtabs>8</maxtabs>" : "") << "</browser></config>";

    RoadPeers::Options peerOptions;
    peerOptions.folder = folder;
    peerOptions.certs = certs;
    peerOptions.card = card;
    if (o.road == "refused")
        peerOptions.refuse = "284";
    peerOptions.portalReachable = o.road != "unreachable";
    RoadPeers peers(peerOptions);

    const bool byHand = !o.headless && std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    const std::string shots =
        fs::absolute(o.runs > 1 ? o.shots + "/run" + std::to_string(run) : o.shots).string();
    // The pictures of an earlier run would pass for this run's.
    for (const std::string& old : shotsIn(shots))
        fs::remove(old);
    // The client's temporary files go to a folder of the road's own, which must end empty.
    const std::string tmp = folder + "/tmp";
    fs::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    // A session's runtime folder, which Qt would otherwise make under the temporary folder.
    const std::string runtime = folder + "/runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    if (byHand) {
        unsetenv("WEBDESK_ROAD_SCRIPT");
    } else {
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 1);
        setenv("WEBDESK_ROAD_SCRIPT", ROAD_SCRIPT_MODULE, 1);
        setenv("WEBDESK_ROAD", o.road.c_str(), 1);
        setenv("WEBDESK_ROAD_CARD", card->file.c_str(), 1);
        setenv("WEBDESK_ROAD_PIN", card->pin.c_str(), 1);
        setenv("WEBDESK_ROAD_WRONG_PIN", card->wrongPin.c_str(), 1);
        setenv("WEBDESK_ROAD_BRIDGE", ROAD_BRIDGE, 1);
        setenv("WEBDESK_ROAD_SHOTS", shots.c_str(), 1);
        setenv("WEBDESK_ROAD_START_PATH", peers.startPath().c_str(), 1);
        setenv("WEBDESK_ROAD_CYCLES", std::to_string(o.cycles).c_str(), 1);
        setenv("WEBDESK_ROAD_NAVIGATIONS", std::to_string(o.navigations).c_str(), 1);
    }
    // The client's start step by step (src/base/tstarttrace.h), for bench_road.
    const std::string startTrace = folder + "/start-trace";
    if (o.road == "firstpage")
        setenv("WEBDESK_START_TRACE", startTrace.c_str(), 1);
    else
        unsetenv("WEBDESK_START_TRACE");
    const std::string portalAddress = "127.0.0.1:" + std::to_string(peers.portalPort());
    std::printf("road: %s with the %s card; portal %s, start page %s\n", o.road.c_str(),
                o.family.c_str(), portalAddress.c_str(), peers.startPage().c_str());
    if (!byHand)
        std::printf("road: screenshots in %s\n", shots.c_str());
    std::fflush(stdout);

    const auto began = Clock::now();
    std::vector<std::string> command{ROAD_LAUNCHER, "launch", portalAddress, peers.startPage()};
    Client client(command, folder);
    HandBridge bridge(card->file);
    if (byHand) {
        std::printf("road: insert the card by typing \"insert\" and Enter here (it runs %s "
                    "--card %s --reader 0 inside the road's namespace); \"remove\" pulls it. "
                    "The PIN of the card is in %s.\n",
                    ROAD_BRIDGE, card->file.c_str(), "tools/road/roadpeers.cpp");
        std::fflush(stdout);
        ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    }
    const int limitSeconds = o.road == "soak"      ? 60 + o.cycles * 10
                             : o.road == "longday" ? 120 + o.navigations
                                                   : 180;
    std::optional<int> status;
    std::string typed;
    std::size_t reported = 0; // of the client's output, the part whose progress lines were seen
    while (!(status = client.poll(50))) {
        peers.serveGuiServer();
        // With each of the long day's memory lines, the tickets so far.
        for (std::size_t end; (end = client.printed.find('\n', reported)) != std::string::npos;
             reported = end + 1) {
            int navigations = 0;
            int matched = 0;
            std::sscanf(client.printed.c_str() + reported, "longday: %d navigations,%n",
                        &navigations, &matched);
            if (matched > 0)
                std::printf("longday: %d navigations: %s\n", navigations,
                            describe(ticketFigures(readFile(peers.portalLog()),
                                                   readFile(peers.webappLog())))
                                .c_str());
        }
        if (byHand) {
            char block[256];
            const ssize_t r = ::read(0, block, sizeof block);
            if (r > 0)
                typed.append(block, static_cast<std::size_t>(r));
            for (std::size_t end; (end = typed.find('\n')) != std::string::npos;) {
                bridge.command(typed.substr(0, end));
                typed.erase(0, end + 1);
            }
        } else if (Clock::now() - began > std::chrono::seconds(limitSeconds)) {
            std::printf("road: the client did not end within %d s\n", limitSeconds);
            client.kill();
        }
    }
    bridge.remove();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("road: run %d: the client ended with status %d after %.1f s\n", run, *status,
                seconds);
    if (client.signal())
        std::printf("road: the client died of signal %d (%s); the last navigation that reached "
                    "the web application was day %d\n",
                    client.signal(), strsignal(client.signal()),
                    lastDayRequested(readFile(peers.webappLog())));

    Checks check;
    if (!byHand) {
        check(*status == 0, "the scripted user reached the end of the road");
        const std::vector<std::string> pictures = shotsIn(shots);
        const std::string repeated = repeatedShot(pictures);
        check(!pictures.empty() && repeated.empty(),
              "each screenshot differs from the one before it" +
                  (repeated.empty() ? std::string() : " (" + repeated + ")"));
        checkRoad(o, peers, client.printed, check);
        std::istringstream steps(readFile(startTrace));
        for (std::string line; std::getline(steps, line);)
            std::printf("timing: start step %s\n", line.c_str());
        const double work = portalWork(readFile(peers.portalLog()));
        if (work >= 0)
            std::printf("timing: portal work %.1f ms (its own time for the logon's requests)\n",
                        work);
    }
    check(readFile(folder + "/client.log").find("Destroyed while thread") == std::string::npos,
          "no thread of the client outlived its object");
    const std::set<std::string> leftFiles = entriesOf(tmp);
    check(leftFiles.empty(),
          "no temporary file left" +
              (leftFiles.empty() ? std::string() : " (" + *leftFiles.begin() + ")"));
    // The web engine's helper processes follow the client once they get a CPU: on a busy machine
    // that can take seconds. One that stays for a minute stays for good.
    std::vector<std::string> left = leftoverProcesses();
    for (int i = 0; i < 1200 && !left.empty(); ++i) {
        ::usleep(50000);
        left = leftoverProcesses();
    }
    check(left.empty(), "no process of the client or the card bridge left" +
                            (left.empty() ? std::string() : " (" + left.front() + ")"));
    if (!left.empty()) {
        const auto holders = socketHolders();
        for (const std::string& process : left) {
            std::printf("road: left: %s\n", process.c_str());
            describeLeftover(process.substr(0, process.find(':')), holders);
        }
    }
    if (check.failed) {
        std::printf("road: the client's messages are in %s/client.log\n", folder.c_str());
        std::string log = readFile(folder + "/client.log");
        if (log.size() > 4000)
            log = log.substr(log.size() - 4000);
        std::printf("--- client.log (end)\n%s\n---\n", log.c_str());
    }
    std::fflush(stdout);
    Outcome outcome;
    outcome.failed = check.failed;
    const bool crashed = client.signal() != 0 && client.signal() != SIGKILL;
    outcome.engineOnly =
        !crashed &&
        (client.printed.find(noRenderProcessLine) != std::string::npos ||
         client.printed.find(loadStalledLine) != std::string::npos ||
         readFile(folder + "/client.log").find(zygoteNoForkMessage) != std::string::npos);
    if (outcome.engineOnly)
        std::printf("road: run %d: the engine could not start a render process or stalled\n", run);
    if (o.keep)
        std::printf("road: the servers' logs and the client's messages are in %s\n",
                    folder.c_str());
    else if (!check.failed)
        fs::remove_all(folder);
    return outcome;
}

int usage() {
    std::fprintf(stderr, "usage: webdesk-road [--headless] [--road NAME] [--card FAMILY] "
                         "[--shots FOLDER] [--runs N] [--cycles N] [--navigations N] [--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--headless")
            o.headless = true;
        else if (arg == "--keep")
            o.keep = true;
        else if (arg == "--road" && hasValue)
            o.road = argv[++i];
        else if (arg == "--card" && hasValue)
            o.family = argv[++i];
        else if (arg == "--shots" && hasValue)
            o.shots = argv[++i];
        else if (arg == "--runs" && hasValue)
            o.runs = std::atoi(argv[++i]);
        else if (arg == "--cycles" && hasValue)
            o.cycles = std::atoi(argv[++i]);
        else if (arg == "--navigations" && hasValue)
            o.navigations = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (!RoadPeers::card(o.family) || o.runs < 1 || o.navigations < 1)
        return usage();
    enterPcscSandbox(argc, argv, true);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::string certs = nettest::certificateDir(passPhrase());
        int failed = 0;
        for (int run = 1; run <= o.runs; ++run) {
            Outcome outcome = runOnce(o, certs, run);
            // A failed start of a render process, or a load the engine alone does not commit
            // either, is the machine's (a loaded one may refuse the engine's zygote a fork), not
            // the client's: the road goes once more, and fails when that run fails too.
            if (outcome.failed && outcome.engineOnly) {
                std::printf("road: run %d failed where the engine could not start a render "
                            "process or stalled: the road goes once more\n",
                            run);
                std::fflush(stdout);
                outcome = runOnce(o, certs, run);
                if (outcome.failed && outcome.engineOnly)
                    std::printf("road: run %d failed again where the engine could not start a "
                                "render process or stalled\n",
                                run);
            }
            failed += outcome.failed ? 1 : 0;
        }
        if (o.runs > 1)
            std::printf("road: %d of %d runs ended as they should\n", o.runs - failed, o.runs);
        return failed ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "webdesk-road: %s\n", e.what());
        return 1;
    }
}
