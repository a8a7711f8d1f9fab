// Our reader layer against programs that no one here wrote: opensc-tool as a second client of
// the same card, and vicc (vsmartcard-vpicc's ISO 7816-4 card) as a second card.

#include "pcsctestsupport.h"
#include "simtap.h"
#include "tdevicemanager.h"
#include "tiso7816card.h"
#include "vpcdbridge.h"

#include "pxtoolbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace {

using IndependentPeerTest = PcscTest;

// Our stack's answers to the commands, through a device on the reader.
std::vector<std::string> answersOfOurStack(const std::string& reader,
                                           const std::vector<std::string>& commands) {
    std::vector<std::string> answers;
    TDeviceManager manager;
    ADevice* dev = nullptr;
    if (!manager.openDevice(&dev, reader) || !dev->connect()) {
        TDeviceManager::closeDevice(&dev);
        return answers;
    }
    for (const auto& command : commands) {
        std::string answer;
        dev->transmit(answer, command);
        answers.push_back(answer);
    }
    dev->disconnect();
    TDeviceManager::closeDevice(&dev);
    return answers;
}

// opensc-tool prints "Received (SW1=0x90, SW2=0x00)", then ":" and a hex dump of the data, if
// there are any.
std::vector<std::string> answersOfOpenscTool(int readerIndex,
                                             const std::vector<std::string>& commands) {
    std::string shellCommand = "opensc-tool -r " + std::to_string(readerIndex);
    for (const auto& command : commands)
        shellCommand += " -s " + command;
    shellCommand += " 2>&1";
    FILE* pipe = popen(shellCommand.c_str(), "r");
    if (!pipe)
        return {};
    std::vector<std::string> answers;
    std::string data;
    bool inDump = false;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        unsigned sw1 = 0, sw2 = 0;
        if (std::sscanf(line, "Received (SW1=0x%x, SW2=0x%x)", &sw1, &sw2) == 2) {
            answers.push_back(intToHexPadded(static_cast<int>(sw1), 1) +
                              intToHexPadded(static_cast<int>(sw2), 1));
            data.clear();
            inDump = text.find("):") != std::string::npos;
            continue;
        }
        if (text.rfind("Sending:", 0) == 0)
            inDump = false;
        if (inDump && !answers.empty()) {
            // A dump line holds "XX " for each of its n bytes, then the n bytes as text.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (!text.empty() && text.size() % 4 == 0) {
                std::istringstream hex(text.substr(0, 3 * (text.size() / 4)));
                std::string byte;
                while (hex >> byte)
                    data += byte;
                const std::string sw = answers.back().substr(answers.back().size() - 4);
                answers.back() = data + sw;
                continue;
            }
        }
        inDump = false;
    }
    pclose(pipe);
    return answers;
}

// One table of commands for three clients of the same simulated card in turn: our device,
// our ISO layer on top of it, and opensc-tool. The card is reset between the clients, so each
// starts with no code presented.
TEST_F(IndependentPeerTest, OpenscToolGetsTheSameAnswersAsOurStack) {
    using IsoCall = std::function<int(TISO7816Card&, std::string & data)>;
    struct Row {
        const char* name;
        std::string command;
        std::string answer;
        IsoCall iso; // the ISO layer's call that sends the command
    };
    const std::string wrongCode = "3132333435363739";
    const Row rows[] = {
        {"select MF", "00A4000C023F00", "9000",
         [](TISO7816Card& c, std::string&) { return c.select("3F00", 0, 0x0C); }},
        {"select DF", "00A4010C020100", "9000",
         [](TISO7816Card& c, std::string&) { return c.select("0100", 1, 0x0C); }},
        {"select a missing EF", "00A4020C020199", "6A82",
         [](TISO7816Card& c, std::string&) { return c.select("0199", 2, 0x0C); }},
        {"select EF", "00A4020C020101", "9000",
         [](TISO7816Card& c, std::string&) { return c.select("0101", 2, 0x0C); }},
        {"read binary", "00B0000008", testFileHex(0, 8) + "9000",
         [](TISO7816Card& c, std::string& data) { return c.readBinary(data, 8, 0, 0); }},
        {"read binary from an offset", "00B0010004", testFileHex(256, 4) + "9000",
         [](TISO7816Card& c, std::string& data) { return c.readBinary(data, 4, 256, 0); }},
        {"read binary beyond the end", "00B0025010", testFileHex(592, 8) + "6282",
         [](TISO7816Card& c, std::string& data) { return c.readBinary(data, 16, 592, 0); }},
        {"select record EF", "00A4020C020103", "9000",
         [](TISO7816Card& c, std::string&) { return c.select("0103", 2, 0x0C); }},
        {"read record before verify", "00B2010400", "6982",
         [](TISO7816Card& c, std::string& data) { return c.readRecord(data, 1, 0); }},
        {"verify a wrong code", "0020000108" + wrongCode, "63C2",
         [wrongCode](TISO7816Card& c, std::string&) { return c.verifyCode(1, wrongCode); }},
        {"verify the right code", "0020000108" + testCode, "9000",
         [](TISO7816Card& c, std::string&) { return c.verifyCode(1, testCode); }},
        {"read record", "00B2020400", "AABBCC9000",
         [](TISO7816Card& c, std::string& data) { return c.readRecord(data, 2, 0); }},
        {"unknown instruction", "00EE000000", "6D00",
         [](TISO7816Card& c, std::string& data) {
             std::string returnCode;
             return c.sendAPDU(data, returnCode, "00EE000000") == 1 && returnCode == "9000";
         }},
    };
    std::vector<std::string> commands, answers;
    std::vector<SimApduLog::Entry> exchanges;
    for (const Row& row : rows) {
        commands.push_back(row.command);
        answers.push_back(row.answer);
        exchanges.push_back({row.command, row.answer});
    }

    auto card = testCard();
    SimTap tap(card.get());
    VpcdBridge bridge(tap, vpcdPort(0));
    ASSERT_TRUE(bridge.insert());
    ASSERT_TRUE(waitForCard(reader0, true));

    EXPECT_EQ(answersOfOurStack(reader0, commands), answers);
    ASSERT_TRUE(resetCard(reader0));
    {
        TDeviceManager manager;
        ADevice* dev = nullptr;
        ASSERT_EQ(manager.openDevice(&dev, reader0), 1);
        {
            TISO7816Card iso(dev, 0);
            ASSERT_EQ(iso.open(), 1);
            for (const Row& row : rows) {
                SCOPED_TRACE(row.name);
                std::string data;
                const bool done = row.answer.ends_with("9000");
                EXPECT_EQ(row.iso(iso, data), done ? 1 : 0);
                EXPECT_EQ(data, done ? row.answer.substr(0, row.answer.size() - 4) : "");
            }
        }
        TDeviceManager::closeDevice(&dev);
    }
    ASSERT_TRUE(resetCard(reader0));
    EXPECT_EQ(answersOfOpenscTool(0, commands), answers);

    bridge.remove();
    // What each client sent, as the card saw it. opensc-tool may ask the card things of its
    // own before the commands.
    const auto& log = tap.log().entries();
    const std::size_t n = exchanges.size();
    ASSERT_GE(log.size(), 3 * n);
    EXPECT_EQ(std::vector(log.begin(), log.begin() + n), exchanges) << "our device";
    EXPECT_EQ(std::vector(log.begin() + n, log.begin() + 2 * n), exchanges) << "our ISO layer";
    EXPECT_EQ(std::vector(log.end() - n, log.end()), exchanges) << "opensc-tool";
}

// vicc from the vsmartcard-vpicc package: a generic ISO 7816-4 card in Python. The packaged
// script wants its package folder on PYTHONPATH and pycryptodome under its old name "Crypto".
class Vicc {
public:
    static constexpr const char* program = "/usr/bin/vicc";
    static constexpr const char* packageDir = "/usr/lib/python3/site-packages/virtualsmartcard";
    static constexpr const char* cryptodome = "/usr/lib/python3/dist-packages/Cryptodome";

    static bool installed() { return access(program, X_OK) == 0; }

    // Empty when vicc runs with its card in the reader; otherwise why not.
    std::string start(int reader) {
        for (const char* path : {packageDir, cryptodome})
            if (access(path, R_OK) != 0)
                return std::string(path) + " is missing (packages vsmartcard-vpicc, "
                                           "python3-pycryptodome)";
        // In the sandbox's scratch folder nothing stays behind, even if the test is killed.
        const char* scratch = std::getenv("PCSC_SANDBOX_TMP");
        std::string pattern = std::string(scratch ? scratch : "/tmp") + "/vicc-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return "cannot make a temporary folder";
        aliasDir = pattern;
        if (symlink(cryptodome, (aliasDir + "/Crypto").c_str()) != 0)
            return "cannot link the Crypto alias";
        const std::string log = aliasDir + "/vicc.log";
        if (!process.start({program, "-t", "iso7816", "-H", "127.0.0.1", "-P",
                            std::to_string(vpcdPort(reader))},
                           {"PYTHONPATH=" + aliasDir + ":" + packageDir}, log))
            return "cannot start vicc";
        const std::string name = reader == 0 ? reader0 : reader1;
        if (!waitForCard(name, true, std::chrono::seconds(10)) || !process.running())
            return "vicc did not put its card into the reader; its log " + log + " says:\n" +
                   readLog(log);
        return "";
    }
    ~Vicc() {
        process.stop();
        if (!aliasDir.empty())
            std::filesystem::remove_all(aliasDir);
    }

private:
    static std::string readLog(const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buffer[4096];
            text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
            std::fclose(f);
        }
        return text;
    }

    std::string aliasDir;
    ChildProcess process;
};

TEST_F(IndependentPeerTest, ViccAnswersSelectAndReadBinaryAsExpected) {
    if (!Vicc::installed())
        GTEST_SKIP() << Vicc::program << " is missing (package vsmartcard-vpicc)";
    std::string notRunning;
    {
        Vicc vicc;
        notRunning = vicc.start(0);
        // Once vicc is there, a card that does not reach the reader may be our reader path's
        // fault: a failure, not a skip.
        EXPECT_EQ(notRunning, "");
        if (notRunning.empty()) {
            TDeviceManager manager;
            ADevice* dev = nullptr;
            ASSERT_EQ(manager.openDevice(&dev, std::string()), 1);
            EXPECT_EQ(dev->getReaderName(), reader0);
            EXPECT_EQ(dev->getATR(), "3B9513810180"
                                     "73FF01000B");
            TDeviceManager::closeDevice(&dev);

            // vicc's ISO card starts with an empty MF. Its SELECT with an FCI in the answer
            // fails under Python 3, so the selects ask for none (P2 0C).
            const std::vector<std::string> commands = {
                "00A4000C023F00", // SELECT MF
                "00B0000008",     // READ BINARY: the MF is no EF
                "00E000000D620B80020008820101830200"
                "01",             // CREATE FILE: EF 0001, 8 bytes
                "00A4020C020001", // SELECT EF 0001 under the MF
                "00B0000008",     // READ BINARY
            };
            const std::vector<std::string> expected = {"9000", "6986", "9000", "9000",
                                                       "00000000000000009000"};
            EXPECT_EQ(answersOfOurStack(reader0, commands), expected);

            // Our ISO layer on the same card, with a file longer than one READ BINARY carries.
            // vicc's UPDATE BINARY fails under Python 3 as well, so the file stays zero-filled.
            ASSERT_EQ(manager.openDevice(&dev, reader0), 1);
            {
                TISO7816Card iso(dev, 0);
                EXPECT_EQ(iso.open(), 1) << lastError(iso);
                EXPECT_EQ(iso.select("3F00", 0, 0x0C), 1) << lastError(iso);
                std::string data;
                EXPECT_EQ(iso.readBinary(data, 8, 0, 0), 0) << "the MF is no EF";
                EXPECT_EQ(lastError(iso).desc, "Returncode:6986");
                std::string returnCode;
                EXPECT_EQ(iso.sendAPDU(data, returnCode,
                                       "00E000000D620B8002012C820101830200"
                                       "02"), // CREATE FILE: EF 0002, 300 bytes
                          1);
                EXPECT_EQ(returnCode, "9000");
                EXPECT_EQ(iso.select("0002", 2, 0x0C), 1) << lastError(iso);
                EXPECT_EQ(iso.readBinary(data, 300, 0, 0), 1) << lastError(iso);
                EXPECT_EQ(data, std::string(2 * 300, '0'));
            }
            TDeviceManager::closeDevice(&dev);
        }
    }
    ASSERT_TRUE(waitForCard(reader0, false));
}

} // namespace
