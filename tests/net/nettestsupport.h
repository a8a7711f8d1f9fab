// Helpers of the network tests and benchmark: a working directory per test, test certificates,
// peer processes on loopback and a private network namespace.
#pragma once

#include "threadcount.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nettest {

// A fresh temporary folder that is the process's working directory while the object lives.
// chdir affects the whole process: create it before any thread starts.
class TempWorkDir {
public:
    TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    ~TempWorkDir();
    const std::string& path() const { return dir; }

private:
    std::string dir;
    std::string previous;
};

// Certificates made once per build tree with the openssl command (RSA 2048):
//   ca.pem                     the test CA
//   host.pem, host.key         "localhost" and 127.0.0.1, signed by the CA; key unencrypted
//   ssl.pem                    host.pem with its key encrypted (AES-256) under the pass phrase
//   ssl-wrongpass.pem          the same, encrypted under another phrase
//   self.pem, self.key         self-signed "localhost" certificate (not trusted)
//   other.pem, other.key       signed by the CA for "wrong.invalid" only
//   expired.pem, expired.key   "localhost" signed by the CA, expired the day before it was made
//   rogue.pem, rogue.key       another CA, trusted by nobody
//   unknown.pem, unknown.key   "localhost" signed by the rogue CA
//   inter.pem, inter.key       an intermediate CA signed by the CA
//   chained.pem, chained.key   "localhost" signed by the intermediate CA
//   inter-root.pem             the intermediate CA's name and key as a self-signed root
//   inter-cross.pem            the intermediate CA's name and key signed by the rogue CA
// (expired, unknown and chained have host.key's key.)
// passPhrase is written to a private file for openssl and never printed.
std::string certificateDir(const std::string& passPhrase);
void copyFile(const std::string& from, const std::string& to);

// A child process with its standard input and (merged) output on pipes. Ended by its pid with
// SIGTERM, then SIGKILL, when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Reads output until text appears; false when the time runs out or the output ends first.
    bool waitForOutput(const std::string& text, int timeoutMs);
    const std::string& output() const { return captured; }
    void writeInput(const std::string& data);
    void closeInput();
    // The exit status, or -1 when the process did not end within timeoutMs.
    int waitForExit(int timeoutMs);

private:
    pid_t pid = -1;
    int input = -1;
    int outputFd = -1;
    bool exited = false;
    int status = 0;
    std::string captured;
};

// tools/testservers/tcppeer.py with the given arguments; port() is where it listens.
class Peer {
public:
    explicit Peer(const std::vector<std::string>& args);
    int port() const { return listenPort; }
    ChildProcess& process() { return *child; }

private:
    std::unique_ptr<ChildProcess> child;
    int listenPort = 0;
};

// openssl s_server on 127.0.0.1 at a free port with the given extra arguments.
class SServer {
public:
    explicit SServer(const std::vector<std::string>& args);
    int port() const { return listenPort; }
    ChildProcess& process() { return *child; }

private:
    std::unique_ptr<ChildProcess> child;
    int listenPort = 0;
};

// A TCP socket listening on 127.0.0.1 at a free port.
class Listener {
public:
    explicit Listener(int backlog = 16);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();
    int port() const { return listenPort; }
    int fd() const { return socketFd; }
    // The next connection's socket, or -1 when none arrives within timeoutMs.
    int accept(int timeoutMs);

private:
    int socketFd = -1;
    int listenPort = 0;
};

// A socket connected to 127.0.0.1 at port (the caller closes it), or -1 when the connect fails.
int connectToLoopback(int port);

// A port on 127.0.0.1 where nobody listens: held bound, not listening, while the object lives.
class ClosedPort {
public:
    ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    ~ClosedPort();
    int port() const { return boundPort; }

private:
    int socketFd = -1;
    int boundPort = 0;
};

// Runs body in a forked child inside a network namespace of its own, with loopback up and
// setupCommands run by /bin/sh first; body's text comes back in result. False when the
// namespace cannot be made, with what is missing in result; a failing body yields
// "FAILED: ..." in result.
bool runInPrivateNetwork(const std::vector<std::string>& setupCommands,
                         const std::function<std::string()>& body, std::string& result);
// The same in a mount namespace of its own (the network stays the caller's), whose mounts
// reach no other process.
bool runWithPrivateMounts(const std::vector<std::string>& setupCommands,
                          const std::function<std::string()>& body, std::string& result);

// The same in a network and a mount namespace of their own.
bool runInPrivateNetworkWithMounts(const std::vector<std::string>& setupCommands,
                                   const std::function<std::string()>& body, std::string& result);

// The message that tcppeer.py sends for --size: lines of 64 bytes, the last one "END".
std::string testMessage(std::size_t size);

// Count of the process's open file descriptors.
int openDescriptorCount();
// Count of the process's threads.
using ::threadCount;

} // namespace nettest
