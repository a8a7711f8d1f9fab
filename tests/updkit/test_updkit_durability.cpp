// An installed update survives a power cut: each file's data is flushed before it is renamed
// into place, and the folder once after the renames. The flushes, renames and locks are seen,
// and made to fail, through the program's own fsync, rename and flock.
#include "syncrecorder.h"
#include "updkitfixture.h"
#include "updkitinstall.h"

#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

class DurabilityTest : public UpdkitTest {
protected:
    void SetUp() override {
        startServer();
        server->setConfig(QJsonObject{
            {"files",
             QJsonObject{
                 {"a.bin", QJsonObject{{"content", QString::fromStdString(base64Of("new a"))}}},
                 {"b.bin", QJsonObject{{"content", QString::fromStdString(base64Of("new b"))}}}}}});
        theDownloadClient.clearOffer();
        theDownloadClient.addFile("a.bin");
        theDownloadClient.addFile("b.bin");
        theDownloadClient.setSilent(1);
        folder = std::filesystem::canonical(workDir.path()).string();
    }

    // A silent installation over an old a.bin; what it wrote out.
    std::string install() {
        writeFile("a.bin", "old a");
        std::filesystem::remove("b.bin");
        testing::internal::CaptureStdout();
        installUpdates(1, "p", FailureText::checkVeskor);
        return testing::internal::GetCapturedStdout();
    }

    // The calls as lines; the temporary files under the order of their first call.
    std::vector<std::string> described(const std::vector<SyncRecorder::Call>& calls) const {
        std::map<std::string, std::string> temps;
        auto name = [&](const std::string& path) {
            const std::string base = std::filesystem::path(path).filename().string();
            if (base.rfind(".updkit-", 0) != 0)
                return path;
            auto [it, added] = temps.emplace(base, "temp" + std::to_string(temps.size() + 1));
            return it->second;
        };
        std::vector<std::string> lines;
        for (const SyncRecorder::Call& call : calls) {
            if (call.what == "rename")
                lines.push_back("rename " + name(call.from) + " " + call.path);
            else if (call.folder)
                lines.push_back(call.what + " folder" +
                                (call.path == folder ? "" : " " + call.path));
            else
                lines.push_back(call.what + " " + name(call.path));
        }
        return lines;
    }

    std::string folder;
};

TEST_F(DurabilityTest, TheFolderIsFlushedOnceAfterTheFilesAndTheirRenames) {
    SyncRecorder recorder;
    install();
    EXPECT_EQ(updateStatus, "New version installed");
    EXPECT_EQ(
        described(recorder.calls()),
        (std::vector<std::string>{"lock temp1", "flush temp1", "rename temp1 a.bin", "lock temp2",
                                  "flush temp2", "rename temp2 b.bin", "flush folder"}));
}

// A file system that cannot flush a folder has nothing of it to lose; any other failure of a
// flush fails the update and names the reason. A signal that interrupts the wait for a file's
// lock is no failure.
TEST_F(DurabilityTest, FailedFlushesAndInterruptedLocks) {
    struct Row {
        const char* name;
        void (*arm)(SyncRecorder&);
        std::string status;
        std::string written; // "": no write error
        std::string a;
        std::size_t locks;
    };
    const std::string ok = "New version installed";
    const std::string failed = "Error installing new version";
    const std::string eio = std::strerror(EIO);
    const Row rows[] = {
        {"no fault", [](SyncRecorder&) {}, ok, "", "new a", 2},
        {"folder cannot be flushed", [](SyncRecorder& r) { r.failFolderFlush(EINVAL); }, ok, "",
         "new a", 2},
        {"folder flush fails", [](SyncRecorder& r) { r.failFolderFlush(EIO); }, failed,
         "\nwrite error: .: " + eio + "\n", "new a", 2},
        {"file flush fails", [](SyncRecorder& r) { r.failFileFlush(EIO); }, failed,
         "\nwrite error: a.bin: " + eio + "\n", "old a", 2},
        {"lock interrupted once", [](SyncRecorder& r) { r.interruptLocks(1); }, ok, "", "new a", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SyncRecorder recorder;
        row.arm(recorder);
        const std::string trace = install();
        EXPECT_EQ(updateStatus, row.status);
        if (row.written.empty())
            EXPECT_EQ(trace.find("write error"), std::string::npos) << trace;
        else
            EXPECT_NE(trace.find(row.written), std::string::npos) << trace;
        EXPECT_EQ(readFile("a.bin"), row.a);
        EXPECT_EQ(readFile("b.bin"), "new b");
        EXPECT_EQ(workDirEntries(), (std::vector<std::string>{"a.bin", "b.bin"}));
        const std::vector<std::string> calls = described(recorder.calls());
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "flush folder"), 1);
        EXPECT_EQ(static_cast<std::size_t>(
                      std::count_if(calls.begin(), calls.end(),
                                    [](const std::string& c) { return c.rfind("lock ", 0) == 0; })),
                  row.locks);
    }
}

} // namespace
