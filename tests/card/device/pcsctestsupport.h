#pragma once

// Shared pieces of the reader tests, which run beside their own pcscd with vpcd's two readers.

#include "simcard.h"
#include "tpxerror.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

inline const std::string reader0 = "Virtual PCD 00 00";
inline const std::string reader1 = "Virtual PCD 00 01";

// The simulated card of the reader tests (ISO 7816-4):
//   code 1        testCode, 3 tries
//   DF 0100
//     EF 0101     600 bytes 00 01 02 ... FF 00 01 ..., free to read
//     EF 0103     records 0102 and AABBCC, read after code 1
inline const std::string testAtr = "3B021450"; // T=0
inline const std::string testCode = "3132333435363738";
std::unique_ptr<SimCard> testCard(const std::string& atrHex = testAtr);
// The bytes n, n+1, ... of EF 0101, as hex.
std::string testFileHex(std::size_t offset, std::size_t length);

// The vpcd port of reader 0 or 1.
unsigned short vpcdPort(int reader);

// Waits on pcscd's own events until the reader holds a card (or is empty); false at the time-out.
bool waitForCard(const std::string& reader, bool present,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Resets the card in the reader, which ends its security state; false when that fails.
bool resetCard(const std::string& reader);

struct ErrorEntry {
    std::string location;
    int errorNo = -1;
    std::string message;
    std::string desc;
    bool operator==(const ErrorEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ErrorEntry& e);
// The newest entry; errorNo -1 when the list is empty.
ErrorEntry lastError(TPXError& list);

// pcsc-lite's code as the error entries write it.
std::string pcscCodeText(long code);

// A helper process of a test, stopped (SIGTERM, then SIGKILL after a bounded wait) at the end.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // extraEnv: "NAME=value" entries added to this process's environment. Standard error goes
    // to stderrFile, or stays this process's when it is empty.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
               const std::string& stderrFile = "/dev/null");
    bool running();
    // Exit status, or 128 + signal, once the process has ended by itself; -1 when it still runs
    // at the time-out (it keeps running) or nothing ran.
    int waitForExit(std::chrono::milliseconds timeout);
    // Exit status, or 128 + signal; -1 when nothing ran.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid = -1;
    int status = -1;
};

// Every test starts with both readers empty, so that no card of an earlier test leaks in.
class PcscTest : public testing::Test {
protected:
    void SetUp() override;
};
