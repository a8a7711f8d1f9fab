/*
 * Provides the surroundings the network tests run in: scratch working directories, a cached set of
 * certificates, child processes with captured output, listening and refusing ports, and bodies run
 * in private namespaces. The external servers are started as a ChildProcess, and their
 * constructors return only after the port has been read from the child's output. Objects release
 * their descriptors, processes and directories in their destructors. A namespace run forks, and
 * its result comes back to the test as text through a pipe.
 */
#include "nettestsupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that spawned children inherit
// the environment.
extern char** environ;

namespace nettest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Never negative, because poll takes a negative timeout as "wait for ever". A deadline that has
// passed gives 0, which makes poll return at once.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The mode counts only when the file is created, and the umask still applies to it. The loop is
// there because write may accept only part of the text.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t r = ::write(fd, text.data() + done, text.size() - done);
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    ::close(fd);
}

// The port is left at 0, so the kernel picks a free one and getsockname reports it through port.
// The socket is bound but not listening yet, and the caller has to close it.
int boundSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    port = ntohs(address.sin_port);
    return fd;
}

// The rest of a line that starts with prefix in the child's output, once it is complete.
int portAfter(ChildProcess& child, const std::string& prefix, const char* what) {
    if (!child.waitForOutput(prefix, 15000))
        throw std::runtime_error(std::string(what) + " did not start: " + child.output());
    // The offset stays valid while more output arrives, because captured text is only appended to.
    std::size_t at = child.output().find(prefix) + prefix.size();
    while (child.output().find('\n', at) == std::string::npos)
        if (!child.waitForOutput("\n", 5000))
            break;
    // atoi stops at the first character that is not a digit, so the line end and what follows it
    // do no harm.
    return std::atoi(child.output().c_str() + at);
}

// Generation script for certificateDir; runs in the target folder with the pass phrase in the
// file "pass".
const char kCertificateScript[] = R"(set -e
leaf() {
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
        -extfile "$1.ext" -out "$1.pem"
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
    -subj "/CN=webdesk test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf host localhost "DNS:localhost,IP:127.0.0.1"
leaf other wrong.invalid "DNS:wrong.invalid"
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 3650 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 3650 \
    -subj "/CN=webdesk rogue CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
# "localhost" with the host's key: one whose validity ended yesterday, one of a CA nobody trusts,
# one of an intermediate CA of the test CA.
reissue() {
    openssl req -new -key host.key -out "$1.csr" -subj "/CN=localhost"
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$3" \
        -extfile "$1.ext" -out "$1.pem"
    cp host.key "$1.key"
}
reissue expired ca -1
reissue unknown rogue 3650
openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr \
    -subj "/CN=webdesk test intermediate CA"
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > inter.ext
openssl x509 -req -in inter.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile inter.ext -out inter.pem
reissue chained inter 3650
# The intermediate's key and name once more: as a root of its own, and cross-signed by the rogue CA.
openssl req -x509 -new -key inter.key -out inter-root.pem -days 3650 \
    -subj "/CN=webdesk test intermediate CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl x509 -req -in inter.csr -CA rogue.pem -CAkey rogue.key -CAcreateserial -days 3650 \
    -extfile inter.ext -out inter-cross.pem
openssl pkey -in host.key -aes256 -passout file:pass -out host.enc.key
cat host.pem host.enc.key > ssl.pem
openssl pkey -in host.key -aes256 -passout file:wrongpass -out wrong.enc.key
cat host.pem wrong.enc.key > ssl-wrongpass.pem
rm -f pass wrongpass ./*.csr ./*.ext
)";

} // namespace

// mkdtemp fills in the X characters in place, so pattern holds the real name afterwards. The
// working directory belongs to the whole process, so nested objects must be destroyed in reverse
// order for each to restore the right one.
TempWorkDir::TempWorkDir() {
    std::string pattern = (fs::temp_directory_path() / "webdesk-net-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    previous = fs::current_path().string();
    fs::current_path(dir);
}

// Steps out of the directory before deleting it. The error_code overloads keep a failure from
// throwing out of the destructor.
TempWorkDir::~TempWorkDir() {
    std::error_code ignored;
    fs::current_path(previous, ignored);
    fs::remove_all(dir, ignored);
}

// Returns the cached folder if its ssl.pem exists, otherwise builds the set first. The work is
// done in a folder beside the target, which gets its final name in one rename, so another process
// never sees a half-made set under that name.
std::string certificateDir(const std::string& passPhrase) {
    const std::string target = NETTEST_CERT_CACHE;
    if (fs::exists(target + "/ssl.pem"))
        return target;
    std::string pattern = target + ".tmpXXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for the certificates");
    writeFile(pattern + "/pass", passPhrase, 0600);
    // Encrypts the key in ssl-wrongpass.pem, so that this file cannot be opened with the pass
    // phrase given by the caller.
    writeFile(pattern + "/wrongpass", "not-the-phrase", 0600);
    writeFile(pattern + "/make.sh", kCertificateScript);
    // The script calls plain "openssl"; putting the folder of NETTEST_OPENSSL first in PATH makes
    // it find the configured one.
    std::string command = "cd '" + pattern +
                          "' && PATH=\"$(dirname '" NETTEST_OPENSSL
                          "'):$PATH\" sh make.sh > make.log 2>&1";
    int status = std::system(command.c_str());
    std::error_code ignored;
    // The script deletes both files as its last step, but set -e ends it early on an error, so
    // they are removed here in either case.
    fs::remove(pattern + "/pass", ignored);
    fs::remove(pattern + "/wrongpass", ignored);
    if (status != 0) {
        fs::remove_all(pattern, ignored);
        throw std::runtime_error("making the test certificates failed");
    }
    // Several test processes may race here: the first rename wins, the others use its result.
    if (::rename(pattern.c_str(), target.c_str()) != 0)
        fs::remove_all(pattern, ignored);
    return target;
}

// Without overwrite_existing, copy_file would fail when the destination already exists, for
// example when a test installs a second certificate file.
void copyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Starts argv[0] with its input and output on pipes; argv must not be empty. SIGPIPE is ignored
// for the whole process, so writing to a child that has gone makes write fail instead of ending
// the test program.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of other children. A stray copy of in[1] would keep
    // this child's input open after closeInput. The dup2 actions below give the child copies
    // without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Error output shares the pipe with standard output, so waitForOutput finds text from either.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The pointers refer to the strings in argv, which outlive the spawn call; the list has to end
    // with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Looks the program up in PATH and returns an error number instead of setting errno.
    int r = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Only the parent's ends are left. With out[1] closed here, a read can report end of file once
    // the last writer is gone.
    input = in[1];
    outputFd = out[0];
    if (r != 0) {
        pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
    ::fcntl(outputFd, F_SETFL, ::fcntl(outputFd, F_GETFL) | O_NONBLOCK);
}

// Ends the child in steps: end of input, then SIGTERM, then SIGKILL after three seconds. A child
// already reaped is not signalled, because its pid may belong to another process by then.
ChildProcess::~ChildProcess() {
    closeInput();
    if (pid > 0 && !exited) {
        ::kill(pid, SIGTERM);
        if (waitForExit(3000) == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    if (outputFd >= 0)
        ::close(outputFd);
}

// Searches everything captured since the start, so text that arrived before the call counts too.
// Returns false when the time runs out or the output ends without the text.
bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t searchFrom = 0;
    for (;;) {
        if (captured.find(text, searchFrom) != std::string::npos)
            return true;
        // Goes back by the length of the text, so a match split between two reads is found: with
        // 100 bytes captured and a text of 5, the next search starts at 95.
        searchFrom = captured.size() > text.size() ? captured.size() - text.size() : 0;
        pollfd p{outputFd, POLLIN, 0};
        int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready <= 0)
            return false;
        char block[4096];
        ssize_t r = ::read(outputFd, block, sizeof block);
        if (r == 0)
            return captured.find(text, searchFrom) != std::string::npos;
        // A negative result, such as nothing to read on the non-blocking descriptor, is passed
        // over and the loop polls again until the deadline.
        if (r > 0)
            captured.append(block, static_cast<std::size_t>(r));
    }
}

// Blocks while the pipe is full and the child does not read. Stops without a report when the child
// has closed its input, and does nothing after closeInput.
void ChildProcess::writeInput(const std::string& data) {
    std::size_t done = 0;
    while (input >= 0 && done < data.size()) {
        ssize_t r = ::write(input, data.data() + done, data.size() - done);
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
}

void ChildProcess::closeInput() {
    if (input >= 0)
        ::close(input);
    // Marks the input as closed, so the call in the destructor does not close a reused descriptor
    // number.
    input = -1;
}

// Returns -1 if the child is still running at the deadline, otherwise its exit code, or 128 plus
// the signal number: SIGTERM, 15, gives 143. Later calls return the same value from the stored
// status.
int ChildProcess::waitForExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited) {
        // A child can be reaped only once, which is why exited is remembered. This check comes
        // before the deadline test, so a timeout of 0 still looks once.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exited = true;
            break;
        }
        if (msLeft(deadline) == 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Peer::Peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{NETTEST_PYTHON, NETTEST_PEER_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    child = std::make_unique<ChildProcess>(argv);
    // Waits for the script to print its port, so a test can connect as soon as the object exists.
    listenPort = portAfter(*child, "PORT ", "tcppeer.py");
}

SServer::SServer(const std::vector<std::string>& args) {
    // Port 0 lets the server choose a free port, which is then read from its ACCEPT line; fixed
    // numbers would collide between parallel tests.
    std::vector<std::string> argv{NETTEST_OPENSSL, "s_server", "-accept", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    child = std::make_unique<ChildProcess>(argv);
    listenPort = portAfter(*child, "ACCEPT 127.0.0.1:", "openssl s_server");
}

// The kernel completes connections up to the backlog by itself, so clients can connect before
// accept is called.
Listener::Listener(int backlog) {
    socketFd = boundSocket(listenPort);
    if (::listen(socketFd, backlog) != 0)
        throw std::runtime_error("listen failed");
}

Listener::~Listener() {
    ::close(socketFd);
}

// Returns -1 when no client arrives in time. The caller owns the returned descriptor.
int Listener::accept(int timeoutMs) {
    pollfd p{socketFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(socketFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Bound but never listening, so connections to the port are refused, while the open socket keeps
// others from being given the same port.
ClosedPort::ClosedPort() {
    socketFd = boundSocket(boundPort);
}

ClosedPort::~ClosedPort() {
    ::close(socketFd);
}

namespace {

// Reads errno, so it has to be called right after the call that failed.
std::string systemReason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Runs body in a forked child inside new namespaces of the kinds given (CLONE_NEWNET and/or
// CLONE_NEWNS): a new network gets its loopback up, new mounts are made private to the child.
bool runInNamespaces(int kinds, const std::vector<std::string>& setupCommands,
                     const std::function<std::string()>& body, std::string& result) {
    // Exit code for "the namespaces could not be set up", kept apart from 1, which stands for a
    // failed command or body.
    constexpr int kNoNamespace = 77;
    int link[2];
    if (::pipe2(link, O_CLOEXEC) != 0)
        throw std::runtime_error(systemReason("pipe2"));
    // Unflushed output would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(systemReason("fork"));
    if (child == 0) {
        ::close(link[0]);
        // Ends the child, so nothing after a reply runs. _exit skips exit handlers and the
        // destructors of objects copied from the test program.
        auto reply = [&](const std::string& text, int code) {
            ssize_t ignored = ::write(link[1], text.data(), text.size());
            (void)ignored;
            ::_exit(code);
        };
        // Both ids are read before unshare, because inside a new user namespace they show as
        // unmapped until the maps are written.
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (::unshare(kinds) != 0) {
            // Saved now, since the second unshare overwrites errno and the message is to name both
            // reasons.
            const std::string privileged = systemReason("unshare");
            // Without privilege, a user namespace of our own grants it inside.
            if (::unshare(CLONE_NEWUSER | kinds) != 0)
                reply(privileged + "; with a user namespace of its own: " + std::strerror(errno),
                      kNoNamespace);
            try {
                // The kernel accepts a gid_map from an unprivileged process only after setgroups
                // has been denied.
                writeFile("/proc/self/setgroups", "deny");
                // The fields are the inside id, the outside id and the count: "0 1000 1" makes
                // user 1000 appear as root inside, and maps nobody else.
                writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            } catch (const std::exception& e) {
                reply(std::string("the user namespace's id maps: ") + e.what(), kNoNamespace);
            }
        }
        if (kinds & CLONE_NEWNET) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
            if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
                reply(systemReason("reading the loopback's flags"), kNoNamespace);
            // Adds IFF_UP to the flags just read, so the others stay as they were.
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
                reply(systemReason("bringing the loopback up"), kNoNamespace);
            ::close(fd);
        }
        // Where mounts are shared, those made by the setup commands would otherwise spread back to
        // the host.
        if ((kinds & CLONE_NEWNS) && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            reply(systemReason("making the mounts private"), kNoNamespace);
        // The commands run in order, and the first that fails ends the child before the body
        // starts.
        for (const std::string& command : setupCommands)
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
                reply("FAILED: " + command, 1);
        try {
            reply(body(), 0);
        } catch (const std::exception& e) {
            // An exception must not leave the child, or a second copy of the test program would
            // carry on.
            reply(std::string("FAILED: ") + e.what(), 1);
        }
    }
    ::close(link[1]);
    result.clear();
    char block[4096];
    ssize_t r;
    // Reads to the end before waiting for the child: a result larger than the pipe's buffer would
    // block the child in write while the parent waited for it.
    while ((r = ::read(link[0], block, sizeof block)) > 0)
        result.append(block, static_cast<std::size_t>(r));
    ::close(link[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // False means only that the namespaces were not available, with the reason in result. A failed
    // command or body also returns true, and callers recognise it by "FAILED: " at the start of
    // result.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace);
}

} // namespace

// The body runs in a forked child, so changes it makes to the test's variables are lost; only the
// string it returns comes back.
bool runInPrivateNetwork(const std::vector<std::string>& setupCommands,
                         const std::function<std::string()>& body, std::string& result) {
    return runInNamespaces(CLONE_NEWNET, setupCommands, body, result);
}

// The child keeps the network of the caller and gets mounts of its own.
bool runWithPrivateMounts(const std::vector<std::string>& setupCommands,
                          const std::function<std::string()>& body, std::string& result) {
    return runInNamespaces(CLONE_NEWNS, setupCommands, body, result);
}

bool runInPrivateNetworkWithMounts(const std::vector<std::string>& setupCommands,
                                   const std::function<std::string()>& body, std::string& result) {
    return runInNamespaces(CLONE_NEWNET | CLONE_NEWNS, setupCommands, body, result);
}

// Gives exactly size bytes, ending in the line "END"; size must be at least 5, or the subtraction
// wraps round. For 100 the pattern has 95 bytes: 63 times "a", a newline and 31 times "b",
// followed by the five bytes of "\nEND\n".
std::string testMessage(std::size_t size) {
    auto pattern = [](std::size_t length) {
        std::string lines;
        lines.reserve(length + 64);
        for (std::size_t i = 0; lines.size() < length; ++i) {
            // Lines of lower-case letters cannot be taken for "END", even when the last one is cut
            // short.
            lines.append(63, static_cast<char>('a' + i % 26));
            lines.push_back('\n');
        }
        // The loop adds whole lines of 64 bytes and can overshoot by up to 63, which the reserve
        // above allows for.
        lines.resize(length);
        return lines;
    };
    return pattern(size - 5) + "\nEND\n";
}

// The count includes the descriptor the directory iteration itself holds open, so compare two
// counts instead of relying on one.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Returns a connected socket that the caller has to close, or -1 if the connection fails.
int connectToLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace nettest
