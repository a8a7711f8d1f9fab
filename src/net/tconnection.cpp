#include "tconnection.h"

#include "pxdeadline.h"
#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tnamelookup.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <system_error>

namespace {

const char kLocation[] = ".\\tconnection.cpp:";
const char kCertificateFile[] = "ssl.pem";
const char kTrustFile[] = "cacert.pem";
const char kPassPhrase[] = "fenmor";
constexpr int kPassPhraseLength = sizeof kPassPhrase - 1;
constexpr int kRetryPauseMs = 1000;
const char kInterrupted[] = "interrupted";
const char kTimeoutReached[] = "timeout reached";

// Process-wide state; every access holds connectionMutex, which is never destroyed so that
// connections living until the process ends can still use it.
QMutex& connectionMutex() {
    static QMutex* mutex = new QMutex;
    return *mutex;
}
int SSLInitialized = 0;
SSL_CTX* ctx = nullptr;
int winsockUsers = 0;

int sslInitializedFlag() {
    QMutexLocker locker(&connectionMutex());
    return SSLInitialized;
}

// The system's trust bundle file, as OpenSSL's default paths name it, read into a context's store
// only when a chain does not reach the store and its hashed folder without it: read whole it
// costs 20 ms and more, and the first connection of the process is in the middle of the logon.
// A CA that is only in the bundle (a bundle without hash links, a CA appended by hand, a folder
// named elsewhere) is still found.
struct LazyBundle {
    std::string path;
    X509_LOOKUP* loader = nullptr; // the store's file lookup, which adds what it reads to the store
    std::once_flag once;
    std::atomic<bool> read{false};
};

void freeLazyBundle(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<LazyBundle*>(data);
}

int lazyBundleIndex() {
    static const int index =
        X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, freeLazyBundle);
    return index;
}

// The certificate among those the peer sent that issued subject, other than subject itself.
X509* sentIssuerOf(X509_STORE_CTX* verification, X509* subject) {
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(verification);
    for (int i = 0; i < sk_X509_num(sent); ++i) {
        X509* candidate = sk_X509_value(sent, i);
        if (X509_cmp(candidate, subject) != 0 && X509_check_issued(candidate, subject) == X509_V_OK)
            return candidate;
    }
    return nullptr;
}

// Whether the store, with the folder, has an issuer for subject or for one of the certificates
// above it that the peer sent.
bool storeCompletesChain(X509_STORE_CTX* verification, X509* subject) {
    const int sent = sk_X509_num(X509_STORE_CTX_get0_untrusted(verification));
    for (int step = 0; subject != nullptr && step <= sent; ++step) {
        X509* issuer = nullptr;
        const int found = X509_STORE_CTX_get1_issuer(&issuer, verification, subject);
        X509_free(issuer);
        if (found != 0)
            return found > 0;
        subject = sentIssuerOf(verification, subject);
    }
    return false;
}

int issuerFromStoreOrBundle(X509** issuer, X509_STORE_CTX* verification, X509* subject) {
    auto* bundle = static_cast<LazyBundle*>(
        X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(verification), lazyBundleIndex()));
    // A bundle read completely before this lookup has nothing more to offer it.
    const bool readBefore = bundle == nullptr || bundle->read.load(std::memory_order_acquire);
    const int found = X509_STORE_CTX_get1_issuer(issuer, verification, subject);
    if (found != 0 || readBefore)
        return found;
    // Most peers send their intermediate certificates, which no store holds: the bundle is
    // needed only when the chain does not reach the folder through them. It is read before the
    // chain goes on, so that an issuer in the bundle is found at every step, as it is in a
    // store that holds the bundle from the start.
    X509* sent = sentIssuerOf(verification, subject);
    if (sent != nullptr && storeCompletesChain(verification, sent))
        return 0;
    std::call_once(bundle->once, [bundle] {
        // Certificates of the bundle that cannot be read are not trusted; the folder still is.
        ERR_set_mark();
        X509_load_cert_crl_file(bundle->loader, bundle->path.c_str(), X509_FILETYPE_PEM);
        ERR_pop_to_mark();
        bundle->read.store(true, std::memory_order_release);
    });
    return X509_STORE_CTX_get1_issuer(issuer, verification, subject);
}

// The system's store as OpenSSL's default paths have it (the folder and the bundle that the
// environment or the library names), the folder read file by file, the bundle when needed.
bool useSystemStore(SSL_CTX* context) {
    if (SSL_CTX_set_default_verify_dir(context) != 1)
        return false;
    const char* named = std::getenv(X509_get_default_cert_file_env());
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    // Added now, not when the bundle is read: a store's lookups are not to change while other
    // threads verify with it.
    X509_LOOKUP* loader = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (loader == nullptr || lazyBundleIndex() < 0)
        return false;
    auto bundle = std::make_unique<LazyBundle>();
    bundle->path = named != nullptr ? named : X509_get_default_cert_file();
    bundle->loader = loader;
    if (X509_STORE_set_ex_data(store, lazyBundleIndex(), bundle.get()) != 1)
        return false;
    bundle.release();
    X509_STORE_set_get_issuer(store, issuerFromStoreOrBundle);
    return true;
}

// The flag is read and the set-up run without holding the mutex in between, so two threads
// may both run the set-up; initializeSSL itself makes the second run a no-op.
bool sslReady() {
    if (sslInitializedFlag())
        return true;
    initializeSSL();
    return sslInitializedFlag() != 0;
}

using Clock = std::chrono::steady_clock;

// The text of the oldest error in OpenSSL's queue, which is emptied so that it cannot leak into
// a later operation's description.
std::string sslErrorText(int sslError, int savedErrno) {
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        ERR_clear_error();
        return text;
    }
    if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0)
        return std::generic_category().message(savedErrno);
    return "";
}

// OpenSSL 3 reports a peer that closed the TCP connection without a TLS close as an error; for
// the caller it is the same as an orderly close.
bool sslPeerClosed(int sslError, int savedErrno) {
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return true;
    if (sslError == SSL_ERROR_SSL)
        return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    return sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && savedErrno == 0;
}

bool isRetryable(int sslError) {
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

} // namespace

TConnection::Timings& TConnection::timings() {
    static Timings values;
    return values;
}

int initializeSSL() {
    static std::once_flag libraryOnce;
    static bool libraryReady = false;
    std::call_once(libraryOnce, [] {
        libraryReady = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) == 1;
    });

    QMutexLocker locker(&connectionMutex());
    // One successful set-up per process: a second run would reload the certificate into a
    // context that other threads already use.
    if (SSLInitialized)
        return 1;
    SSL_CTX* fresh = libraryReady ? SSL_CTX_new(TLS_method()) : nullptr;
    auto failed = [fresh] {
        SSL_CTX_free(fresh);
        ERR_clear_error();
        SSLInitialized = 0;
        return 0;
    };
    if (!fresh)
        return failed();
    // Both builds: the protocol versions before TLS 1.2 are gone from the library.
    if (SSL_CTX_set_min_proto_version(fresh, TLS1_2_VERSION) != 1)
        return failed();

    unsigned char seed[1024];
    if (getrandom(seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed))
        RAND_seed(seed, sizeof seed);
    OPENSSL_cleanse(seed, sizeof seed);

    SSL_CTX_set_default_passwd_cb(fresh, pemPasswordCallback);
    if (SSL_CTX_use_certificate_file(fresh, kCertificateFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(fresh, kCertificateFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(fresh) != 1)
        return failed();
    // Trust for verifying servers: the system's store plus the local file when there is one.
    // A local file that cannot be read is a failed set-up, not a silently smaller trust list.
    if (!useSystemStore(fresh))
        return failed();
    if (::access(kTrustFile, F_OK) == 0 &&
        SSL_CTX_load_verify_locations(fresh, kTrustFile, nullptr) != 1)
        return failed();

    ctx = fresh;
    SSLInitialized = 1;
    return 1;
}

#ifndef UPDKIT_BUILD
void finallizeSSL() {
    QMutexLocker locker(&connectionMutex());
    if (SSLInitialized) {
        // Connections still open keep their own reference to the context.
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    SSLInitialized = 0;
}
#endif

int pemPasswordCallback(char* buf, int size, int rwflag, void* userdata) {
    (void)rwflag;
    (void)userdata;
    if (size > kPassPhraseLength + 1) {
        std::memcpy(buf, kPassPhrase, kPassPhraseLength + 1);
        return kPassPhraseLength;
    }
    return 0;
}

TConnection::TConnection() {
    startWinsockOrExit();
}

void TConnection::startWinsockOrExit() {
    int users;
    {
        QMutexLocker locker(&connectionMutex());
        users = winsockUsers;
    }
    if (users == 0 && !initWinsockDLL())
        std::exit(1);
}

#ifndef UPDKIT_BUILD
TConnection::TConnection(TSocket socket, int mode) {
    startWinsockOrExit();
    takeSocket(socket);
    this->mode = mode;
    connected = 1;
    socketDevice->setBlocking(false);
    if (mode != 1)
        return;

    const char method[] = "TConnection(TSocket,mode)";
    if (!sslReady()) {
        fail(method, 1, "can not initialize SSL library");
        close();
        return;
    }
    {
        QMutexLocker locker(&connectionMutex());
        ssl = ctx ? SSL_new(ctx) : nullptr;
    }
    if (!ssl) {
        fail(method, 30, "SSL_new failed to allocate the ssl structure");
        close();
        return;
    }
    if (SSL_set_fd(ssl, socket) == 0) {
        fail(method, 31, "set_fd failed");
        close();
        return;
    }
    std::string failure;
    if (!handshake(false, failure)) {
        fail(method, 2, "SSL_accept failed", failure);
        close();
        return;
    }
    if (SSL_get_current_cipher(ssl) == nullptr) {
        fail(method, 3, "no cipher selected");
        close();
    }
}
#endif

TConnection::~TConnection() {
    close();
}

int TConnection::fail(const char* method, int errorNo, const std::string& message,
                      const std::string& desc) {
    setLastError(std::string(kLocation) + method, errorNo, message, desc);
    return 0;
}

int TConnection::initWinsockDLL() {
    // Sockets report a vanished peer as EPIPE instead of ending the process; TLS writes go
    // through OpenSSL's plain write(), which cannot ask for MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    QMutexLocker locker(&connectionMutex());
    ++winsockUsers;
    return 1;
}

int TConnection::ensureWinsock() {
    int users;
    {
        QMutexLocker locker(&connectionMutex());
        users = winsockUsers;
    }
    return users == 0 ? initWinsockDLL() : 1;
}

int TConnection::waitFor(TSocket fd, short events, int timeoutMs) {
    pollfd watched{fd, events, 0};
    const int ready = waitForAny(&watched, 1, timeoutMs);
    return ready > 0 ? watched.revents : ready;
}

int TConnection::waitForAny(pollfd* fds, int count, int timeoutMs) {
    if (wakeFd < 0 && !interrupted) {
        std::lock_guard<std::mutex> guard(socketLock);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    Clock::time_point until = deadline;
    if (timeoutMs >= 0)
        until = std::min(until, Clock::now() + std::chrono::milliseconds(timeoutMs));
    std::vector<pollfd> p(fds, fds + count);
    p.push_back({wakeFd, POLLIN, 0});
    for (;;) {
        // The flag is set before the eventfd is written: a wait that begins after interrupt()
        // sees the flag, one that began before it wakes on the eventfd.
        if (interrupted)
            return waitInterrupted;
        const int wait = until == Clock::time_point::max() ? -1 : msUntil(until);
        int r = ::poll(p.data(), p.size(), wait);
        if (interrupted || (r > 0 && p.back().revents))
            return waitInterrupted;
        if (r > 0) {
            for (int i = 0; i < count; ++i)
                fds[i].revents = p[i].revents;
            return r;
        }
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return waitFailed;
    }
}

// A connect attempt on a non-blocking socket that gives up after the connect time-out; failure
// says why when it was the interrupt or the deadline.
bool TConnection::connectWithin(TSocket fd, const void* peer, unsigned length,
                                std::string& failure) {
    if (::connect(fd, static_cast<const sockaddr*>(peer), length) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    int ready = waitFor(fd, POLLOUT, timings().connectTimeoutMs);
    if (ready == waitInterrupted)
        failure = kInterrupted;
    else if (ready == 0 && Clock::now() >= deadline)
        failure = kTimeoutReached;
    if (ready <= 0)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool TConnection::resolve(const std::string& host, sockaddr_in& peer, std::string& failure) {
    // The lookup waits in this connection's own waits, so the deadline and the interrupt end it
    // on the spot and nothing of it runs once this returns.
    const auto wait = [this, &failure](pollfd* fds, int count, int timeoutMs) {
        const int ready = waitForAny(fds, count, timeoutMs);
        if (ready == waitInterrupted)
            failure = kInterrupted;
        else if (ready == waitFailed)
            failure = std::generic_category().message(errno);
        return ready;
    };
    TNameLookup lookup;
    switch (lookup.run(host, deadline, wait)) {
    case TNameLookup::found:
        peer = lookup.address();
        return true;
    case TNameLookup::noSuchName:
    case TNameLookup::waitEnded:
        break;
    case TNameLookup::timedOut:
        failure = kTimeoutReached;
        break;
    case TNameLookup::failed:
        failure = lookup.reason();
        break;
    }
    return false;
}

void TConnection::setDeadline(int ms) {
    deadline = ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
}

int TConnection::handshake(bool client, std::string& failure) {
    const auto handshakeEnd =
        Clock::now() + std::chrono::milliseconds(timings().handshakeTimeoutMs.load());
    for (;;) {
        if (interrupted) {
            failure = kInterrupted;
            return 0;
        }
        ERR_clear_error();
        errno = 0;
        int r = client ? SSL_connect(ssl) : SSL_accept(ssl);
        if (r == 1)
            return 1;
        int savedErrno = errno;
        int sslError = SSL_get_error(ssl, r);
        // The interrupt shuts the socket down: a step that met that failed because of it.
        if (!isRetryable(sslError) && interrupted) {
            failure = kInterrupted;
            ERR_clear_error();
            return 0;
        }
        if (!isRetryable(sslError)) {
            long verified = client ? SSL_get_verify_result(ssl) : X509_V_OK;
            failure = verified != X509_V_OK ? X509_verify_cert_error_string(verified)
                                            : sslErrorText(sslError, savedErrno);
            ERR_clear_error();
            return 0;
        }
        short events = sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        int ready = waitFor(socket, events, msUntil(handshakeEnd));
        if (ready == 0) {
            failure = kTimeoutReached;
            return 0;
        }
        if (ready == waitInterrupted) {
            failure = kInterrupted;
            return 0;
        }
        if (ready < 0) {
            failure = std::generic_category().message(errno);
            return 0;
        }
    }
}

int TConnection::connect(std::string host, int port, int newMode, int retries) {
    const char method[] = "connect";
    if (connected)
        close();
    connected = 1;
    mode = newMode;
    // Still marked connected here, so close() releases all that this call acquired.
    auto abandon = [this] {
        close();
        return 0;
    };
    if (interrupted) {
        fail(method, 6, "connect failed", kInterrupted);
        return abandon();
    }

    sockaddr_in peer{};
    {
        std::string failure;
        if (!resolve(host, peer, failure)) {
            if (failure.empty())
                fail(method, 4, "unknown host", host);
            else
                fail(method, 6, "connect failed", failure);
            return abandon();
        }
    }
    peer.sin_port = htons(static_cast<uint16_t>(port));

    // A socket whose connect failed is in an unspecified state, so each attempt gets a new one.
    // The pause comes between two attempts only: after the last one nobody waits for it.
    int attemptsLeft = retries;
    for (;;) {
        --attemptsLeft;
        TSocket fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            fail(method, 5, "creating socket failed");
            return abandon();
        }
        takeSocket(fd);
        std::string failure;
        if (connectWithin(fd, &peer, sizeof peer, failure))
            break;
        dropSocket();
        if (failure.empty() && attemptsLeft > 0) {
            const int paused = waitFor(invalidSocket, 0, kRetryPauseMs);
            if (paused == waitInterrupted)
                failure = kInterrupted;
            else if (Clock::now() >= deadline)
                failure = kTimeoutReached;
        }
        if (attemptsLeft <= 0 || !failure.empty()) {
            fail(method, 6, "connect failed", failure);
            return abandon();
        }
    }

    if (mode == 1) {
        if (!sslReady()) {
            fail(method, 7, "can not initialize SSL library");
            return abandon();
        }
        bool haveContext;
        {
            QMutexLocker locker(&connectionMutex());
            haveContext = ctx != nullptr;
            ssl = haveContext ? SSL_new(ctx) : nullptr;
        }
        if (!haveContext) {
            fail(method, 8, "ssl ctx-structure is NULL!!");
            return abandon();
        }
        if (!ssl) {
            fail(method, 9, "SSL_new failed to allocate the ssl structure");
            return abandon();
        }
        SSL_set_fd(ssl, socket);
        // The server must prove that it is the host that was asked for.
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        in_addr literal{};
        bool nameSet = ::inet_pton(AF_INET, host.c_str(), &literal) == 1
                           ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                           : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                                 SSL_set1_host(ssl, host.c_str()) == 1;
        if (!nameSet) {
            ERR_clear_error();
            fail(method, 10, "SSL_connect failed", "invalid host name");
            return abandon();
        }
        std::string failure;
        if (!handshake(true, failure)) {
            fail(method, 10, "SSL_connect failed", failure);
            return abandon();
        }
    }
    connected = 1;
    return 1;
}

int TConnection::close() {
    if (connected) {
        connected = 0;
        mode = 0;
    }
    if (ssl)
        SSL_free(ssl);
    ssl = nullptr;
    dropSocket();
    std::lock_guard<std::mutex> guard(socketLock);
    if (wakeFd >= 0)
        ::close(wakeFd);
    wakeFd = -1;
    return 1;
}

void TConnection::takeSocket(TSocket fd) {
    std::lock_guard<std::mutex> guard(socketLock);
    socketDevice = std::make_unique<TSocketDevice>(fd);
    socket = fd;
}

void TConnection::dropSocket() {
    std::lock_guard<std::mutex> guard(socketLock);
    socket = invalidSocket;
    socketDevice.reset();
}

void TConnection::interrupt() {
    interrupted = true;
    std::lock_guard<std::mutex> guard(socketLock);
    if (wakeFd >= 0)
        ::eventfd_write(wakeFd, 1);
    if (socket != invalidSocket)
        ::shutdown(socket, SHUT_RDWR);
}

int TConnection::read(std::string& buffer, int& bytesRead, int timeoutMs) {
    return receive(buffer, bytesRead, timeoutMs, false);
}

int TConnection::readSSL(std::string& buffer, int& bytesRead, int timeoutMs) {
    return receive(buffer, bytesRead, timeoutMs, true);
}

int TConnection::receive(std::string& buffer, int& bytesRead, int timeoutMs, bool sslOnly) {
    const char method[] = "read";
    auto failAndClose = [&](int errorNo, const char* message, const std::string& desc = "") {
        fail(method, errorNo, message, desc);
        close();
        return 0;
    };
    if (!connected)
        return failAndClose(11, "not connected");
    if (socket == invalidSocket)
        return failAndClose(50, "invalid socket");
    if (interrupted)
        return failAndClose(2, "error on read", kInterrupted);

    const int blockSize = sslOnly ? sslBlockSize : plainBlockSize;
    const int onEntry = bytesRead;
    const bool canReceive = (mode == 1 && ssl) || (mode == 0 && !sslOnly);
    char block[sslBlockSize + 1];
    std::string failure;

    // Receive first and wait only when nothing is deliverable: a stream of blocks then costs
    // no wait per block, and bytes that OpenSSL already holds (which never show on the socket)
    // are delivered at once instead of after the time-out.
    int got = canReceive ? receiveOnce(block, blockSize, failure) : receiveWouldBlock;
    if (got == receiveWouldBlock) {
        int ready = timeoutMs < 0
                        ? waitFailed
                        : waitFor(socket, POLLIN | POLLPRI, timeoutMs == 0 ? -1 : timeoutMs);
        if (ready == waitInterrupted)
            return failAndClose(2, "error on read", kInterrupted);
        if (ready < 0 || (ready & (POLLPRI | POLLNVAL)))
            return failAndClose(2, "error on read");
        if (ready == 0 && (sslOnly || onEntry <= 0)) {
            bytesRead = 0;
            return 1;
        }
        got = canReceive ? receiveOnce(block, blockSize, failure) : 0;
    }
    // The interrupt shuts the socket down: an end or a failure met after it is the interrupt's.
    if ((got == 0 || got == receiveFailed) && interrupted)
        return failAndClose(2, "error on read", kInterrupted);
    if (got == receiveFailed)
        return failAndClose(mode == 1 ? 2 : 4, "read failed", failure);
    if (got == receiveWouldBlock) {
        bytesRead = -1;
        return 1;
    }
    bytesRead = got;
    if (bytesRead == 0)
        return failAndClose(1, "remote side closed connection");
    // What a peer sends may be a user's document: no copy stays behind on the reader's stack,
    // nor where the buffer was before it grew (twice as large, as append would).
    const std::size_t needed = buffer.size() + static_cast<std::size_t>(bytesRead);
    if (needed > buffer.capacity())
        reserveWiped(buffer, std::max(needed, 2 * buffer.capacity()));
    buffer.append(block, static_cast<std::size_t>(bytesRead));
    OPENSSL_cleanse(block, static_cast<std::size_t>(bytesRead));
    return 1;
}

int TConnection::receiveOnce(char* block, int blockSize, std::string& failure) {
    if (mode == 1) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_read(ssl, block, blockSize);
        if (r > 0)
            return r;
        int savedErrno = errno;
        int sslError = SSL_get_error(ssl, r);
        if (isRetryable(sslError))
            return receiveWouldBlock;
        if (sslPeerClosed(sslError, savedErrno)) {
            ERR_clear_error();
            return 0;
        }
        failure = sslErrorText(sslError, savedErrno);
        return receiveFailed;
    }
    ssize_t r = ::recv(socket, block, static_cast<std::size_t>(blockSize), 0);
    if (r >= 0)
        return static_cast<int>(r);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? receiveWouldBlock
                                                                     : receiveFailed;
}

int TConnection::write(const std::string& data, int timeoutMs) {
    const char method[] = "write";
    if (!connected)
        return fail(method, 10, "not connected");
    if (socket == invalidSocket)
        return fail(method, 50, "invalid socket");

    // A positive time-out bounds the whole write, so a peer that takes a little now and then
    // cannot stretch it; a socket that stays unwritable longer than the stall bound counts as
    // stuck whatever the caller allows.
    const bool bounded = timeoutMs > 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    short waitEvents = POLLOUT;
    while (sent < data.size()) {
        int wait = timings().writeWaitMs;
        if (bounded) {
            wait = std::min(wait, msUntil(deadline));
            if (wait == 0)
                return fail(method, 50, "timeout reached");
        }
        int ready = waitFor(socket, waitEvents | POLLPRI, wait);
        if (ready == 0)
            return fail(method, 50, "timeout reached");
        if (ready == waitInterrupted)
            return fail(method, 2, "error on write", kInterrupted);
        if (ready < 0 || (ready & (POLLPRI | POLLNVAL)))
            return fail(method, 2, "error on write");
        waitEvents = POLLOUT;
        const std::size_t rest = data.size() - sent;

        if (mode == 1 && ssl) {
            ERR_clear_error();
            errno = 0;
            // A retried SSL_write must repeat the same length, which stays rest until it succeeds.
            int r = SSL_write(ssl, data.data() + sent,
                              static_cast<int>(std::min<std::size_t>(rest, INT_MAX)));
            if (r > 0) {
                sent += static_cast<std::size_t>(r);
                continue;
            }
            int savedErrno = errno;
            int sslError = SSL_get_error(ssl, r);
            if (sslError == SSL_ERROR_WANT_WRITE)
                continue;
            if (sslError == SSL_ERROR_WANT_READ) {
                waitEvents = POLLIN;
                continue;
            }
            // The interrupt shuts the socket down: a write that met that failed because of it.
            if (interrupted)
                return fail(method, 2, "error on write", kInterrupted);
            // Nothing more can be sent: that is a failure, not a completed write.
            if (r == 0 || sslPeerClosed(sslError, savedErrno)) {
                ERR_clear_error();
                fail(method, 2, "write failed", "remote side closed connection");
                close();
                return 0;
            }
            return fail(method, 2, "write failed", sslErrorText(sslError, savedErrno));
        }

        ssize_t r = ::send(socket, data.data() + sent, rest, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) {
            fail(method, 4, "write failed", "remote side closed connection");
            close();
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        if (interrupted)
            return fail(method, 2, "error on write", kInterrupted);
        return fail(method, 4, mode == 0 ? "write failed" : "unknown mode");
    }
    return 1;
}

#ifndef UPDKIT_BUILD
int TConnection::read(std::string& buffer, int timeoutMs) {
    int bytesRead = timeoutMs;
    return read(buffer, bytesRead, timeoutMs);
}

int TConnection::write(const char* data, int length, int timeoutMs) {
    if (length == 0)
        length = static_cast<int>(std::strlen(data));
    return write(std::string(data, static_cast<std::size_t>(length)), timeoutMs);
}

int TConnection::isValid(int& valid) {
    const char method[] = "isValid";
    valid = 0;
    if (!connected)
        return fail(method, 1, "not connected");
    if (socket == invalidSocket)
        return fail(method, 2, "invalid socket");
    char peek;
    errno = 0;
    ssize_t r = ::recv(socket, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0)
        valid = 1;
    else if (r < 0)
        valid = (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    return 1;
}

int TConnection::isValid() {
    int valid = 0;
    isValid(valid);
    return valid;
}

namespace {

int ipv4Name(int fd, bool peer, std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    int r = peer ? ::getpeername(fd, any, &length) : ::getsockname(fd, any, &length);
    if (r != 0 || storage.ss_family != AF_INET)
        return 0;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr, text,
                     sizeof text))
        return 0;
    address = text;
    return 1;
}

} // namespace

int TConnection::getPeerName(std::string& address) {
    address.clear();
    if (!ipv4Name(socket, true, address))
        return fail("getPeerName", 1, "can not get peer name");
    return 1;
}

std::string TConnection::getPeerAddress() {
    std::string address;
    return getPeerName(address) ? address : std::string();
}

int TConnection::getSockName(std::string& address) {
    address.clear();
    if (!ipv4Name(socket, false, address))
        return fail("getSockName", 1, "can not get sock name");
    return 1;
}

int TConnection::getMyAddress(std::vector<std::string>& addresses) {
    // The machine's own interfaces, not what its name resolves to: the name often maps to a
    // loopback address only.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 1;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                        sizeof text))
            addresses.push_back(text);
    }
    ::freeifaddrs(list);
    return 1;
}

int TConnection::getMyNetworkList(std::vector<std::string>& networks) {
    const char method[] = "getMyNetworkList";
    networks.clear();
    std::vector<std::string> addresses;
    getMyAddress(addresses);
    if (addresses.empty())
        return fail(method, 1, "can not get ip list");
    for (const std::string& address : addresses) {
        std::vector<std::string> parts;
        split(address, ".", parts, 0);
        if (parts.size() != 4)
            return fail(method, 2, "invalid ip number", address);
        networks.push_back(parts[0] + "." + parts[1] + "." + parts[2] + ".");
    }
    return 1;
}

// Reads the buffer size option, raises it to minSize when it is smaller, and reports the size
// in force: 1 done, -1 reading failed, -2 setting failed.
int TConnection::bufferOption(int option, int minSize, int& size) {
    socklen_t length = sizeof size;
    if (::getsockopt(socket, SOL_SOCKET, option, &size, &length) != 0)
        return -1;
    if (size < minSize) {
        if (::setsockopt(socket, SOL_SOCKET, option, &minSize, sizeof minSize) != 0)
            return -2;
        length = sizeof size;
        ::getsockopt(socket, SOL_SOCKET, option, &size, &length);
    }
    return 1;
}

int TConnection::increaseBufSize(int minSize, int& sendSize, int& recvSize) {
    int r = bufferOption(SO_SNDBUF, minSize, sendSize);
    if (r == -1)
        return fail("increaseBufsize", 3, "can not get socket option",
                    "it was not possible to get the real send buf size");
    if (r == -2)
        return fail("increaseBufSize", 1, "we tried to increase the send buf size, which failed");
    r = bufferOption(SO_RCVBUF, minSize, recvSize);
    if (r == -1)
        return fail("increaseBufsize", 4, "can not get socket option",
                    "it was not possible to get the real recv buf size");
    if (r == -2)
        return fail("increaseBufSize", 1, "we tried to increase the recv buf size, which failed");
    return 1;
}

int TConnection::cleanupWinsockDLL() {
    QMutexLocker locker(&connectionMutex());
    --winsockUsers;
    return 1;
}
#endif
