/*
 * Supports tests that reach cards through PC/SC: it builds a fixed test card, waits for a card to
 * come or go, resets one, and turns error lists and result codes into comparable values.
 * ChildProcess runs a helper program; its pid becomes -1 when the start fails or the child has
 * been reaped, and status then keeps the exit result. running() does the reaping for waitForExit()
 * and for the polite part of stop(). PcscTest::SetUp() lets a test begin only when both readers
 * are empty.
 */
#include "pcsctestsupport.h"

#include "pxtoolbox.h"
#include "simcardbuilder.h"

#include <winscard.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <thread>

extern char** environ;

// Counts up from VPCD_PORT, or from 35963 when it is not set, so reader 1 then gets 35964.
unsigned short vpcdPort(int reader) {
    const char* env = std::getenv("VPCD_PORT");
    const int base = env ? std::atoi(env) : 35963;
    return static_cast<unsigned short>(base + reader);
}

std::unique_ptr<SimCard> testCard(const std::string& atrHex) {
    return SimCardBuilder()
        .atr(atrHex)
        .code(1, testCode, 3)
        .df("3F00/0100")
        .transparent("3F00/0100/0101", testFileHex(0, 600))
        .records("3F00/0100/0103", {"0102", "AABBCC"},
                 SimAccessRules().read(SimAccess::afterCode(1)))
        .build();
}

// Byte i is i modulo 256, so the expected text of a partial read follows from its offset: offset
// 254 and length 4 give the bytes 254, 255, 0 and 1. Parts 256 bytes apart look the same.
std::string testFileHex(std::size_t offset, std::size_t length) {
    std::string hex;
    for (std::size_t i = offset; i < offset + length; ++i)
        hex += intToHexPadded(static_cast<int>(i % 256), 1);
    return hex;
}

bool waitForCard(const std::string& reader, bool present, std::chrono::milliseconds timeout) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // Makes the first call return at once with the present state, so a card that is already there,
    // or already gone, needs no event.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool reached = false;
    for (;;) {
        // Taken anew in each turn. A negative rest is raised to 0 below, as it would become a very
        // long wait in an unsigned DWORD.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const LONG code = SCardGetStatusChange(
            context, static_cast<DWORD>(std::max<long long>(left.count(), 0)), &state, 1);
        if (code != SCARD_S_SUCCESS && code != SCARD_E_TIMEOUT)
            break;
        if (code == SCARD_S_SUCCESS) {
            const bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            if (isPresent == present) {
                reached = true;
                break;
            }
            // The full state, event counter included, tells pcscd what we have seen.
            state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        // Comes after the look at the reader, so that even a timeout of 0 gets one.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    SCardReleaseContext(context);
    return reached;
}

bool resetCard(const std::string& reader) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    bool reset =
        SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) == SCARD_S_SUCCESS;
    // The reset happens on disconnecting. Without a card the connect fails, and there is no handle
    // to give back.
    if (reset)
        reset = SCardDisconnect(card, SCARD_RESET_CARD) == SCARD_S_SUCCESS;
    SCardReleaseContext(context);
    return reset;
}

std::ostream& operator<<(std::ostream& out, const ErrorEntry& e) {
    return out << "{" << e.location << " | " << e.errorNo << " | " << e.message << " | " << e.desc
               << "}";
}

ErrorEntry lastError(TPXError& list) {
    ErrorEntry e;
    // -1 tells an empty list from a record with number 0.
    if (!list.getLastError(e.location, e.errorNo, e.message, e.desc))
        e.errorNo = -1;
    return e;
}

// Keeps the low 32 bits, so a code gives the same text whether or not it was sign-extended to a
// wider long.
std::string pcscCodeText(long code) {
    return "PCSCError-Nr " + intToHex(static_cast<int>(static_cast<std::uint32_t>(code)));
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, const std::string& stderrFile) {
    // extraEnv goes first because glibc's getenv takes the first entry of a name, which lets it
    // override an inherited one.
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    // Both lists borrow the characters of the strings, so envStrings has to be complete before its
    // pointers are taken. argv needs at least one entry, the program's path, which posix_spawn
    // does not look up in PATH.
    std::vector<char*> args, env;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        pid = -1;
    return rc == 0;
}

bool ChildProcess::running() {
    if (pid < 0)
        return false;
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) == pid) {
        // A child ended by a signal is reported as in a shell: SIGTERM, 15, gives 143. Clearing
        // pid keeps later calls from waiting on a number that may by then belong to another
        // process.
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        pid = -1;
        return false;
    }
    return true;
}

// Returns -1 when the time runs out and leaves the child running.
int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running())
        return status;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL cannot be ignored, so the blocking wait that follows ends and reaps the
            // child; the status is then 137.
            kill(pid, SIGKILL);
            int s = 0;
            waitpid(pid, &s, 0);
            status = 128 + SIGKILL;
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

void PcscTest::SetUp() {
    for (const auto& reader : {reader0, reader1})
        ASSERT_TRUE(waitForCard(reader, false)) << reader << " still holds a card";
}
