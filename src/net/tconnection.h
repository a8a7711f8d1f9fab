#pragma once

#include "tpxerror.h"
#include "tsocket.h"
#include "tsocketdevice.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
struct sockaddr_in;
struct pollfd;

// One TCP connection, plain (mode 0) or TLS (mode 1), opened by connect() or wrapped around a
// socket that a server accepted. One thread uses a connection at a time; the process-wide TLS
// context is shared by all of them.
class TConnection : public virtual TPXError {
public:
    // Waits that callers cannot choose. Tests shorten them; set them before connections are made.
    struct Timings {
        std::atomic<int> connectTimeoutMs{5000};    // one connect attempt
        std::atomic<int> handshakeTimeoutMs{30000}; // a whole TLS handshake
        std::atomic<int> writeWaitMs{120000};       // the socket staying unwritable
    };
    static Timings& timings();

    static constexpr int plainBlockSize = 4095;
    static constexpr int sslBlockSize = 16383;

    TConnection();
#ifndef UPDKIT_BUILD
    TConnection(TSocket socket, int mode);
#endif
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    ~TConnection() override;

    // Attempts are 1 s apart; no pause follows the last one.
    int connect(std::string host, int port, int mode, int retries);
    int close();
    // Ends the connection's work for good, from any thread: a name lookup, a connect attempt,
    // the pause between two attempts, a TLS handshake, a read or a write that waits returns at
    // once, and every later one fails without waiting, also when this came before the socket
    // existed. The socket is shut down in both directions, not closed; the owner closes the
    // connection later.
    void interrupt();
    // Bounds all that the connection does from now on: the name lookup, connect attempts with
    // their pauses, the handshake, reads and writes end within ms milliseconds of this call (a wait
    // that the bound cuts short ends as its own time-out would). A negative ms lifts the bound.
    // Owner only.
    void setDeadline(int ms);

    // Each appends the block it receives to buffer. A buffer that must grow for it moves to
    // storage at least twice as large, and the storage it leaves is wiped: what a peer sends may
    // be a user's document.
    int read(std::string& buffer, int& bytesRead, int timeoutMs);
    int readSSL(std::string& buffer, int& bytesRead, int timeoutMs);
    // Sends all of data within timeoutMs (<= 0: no bound but the stall bound of timings()).
    int write(const std::string& data, int timeoutMs);

    int getMode() const {
        return mode;
    }

    int initWinsockDLL();
    int ensureWinsock();

#ifndef UPDKIT_BUILD
    int isConnected() const {
        return connected;
    }
    int isValid(int& valid);
    int isValid();

    int read(std::string& buffer, int timeoutMs);
    int write(const char* data, int length, int timeoutMs);

    int getPeerName(std::string& address);
    std::string getPeerAddress();
    int getSockName(std::string& address);
    int getMyAddress(std::vector<std::string>& addresses);
    int getMyNetworkList(std::vector<std::string>& networks);
    int increaseBufSize(int minSize, int& sendSize, int& recvSize);

    int cleanupWinsockDLL();
#endif

private:
    // Waits until fd (invalidSocket: none) reports one of events, within timeoutMs (< 0: no
    // limit of its own) and the deadline. The reported events, 0 when the time ran out, or one
    // of the two values below.
    static constexpr int waitFailed = -1;
    static constexpr int waitInterrupted = -2;
    int waitFor(TSocket fd, short events, int timeoutMs);
    // The same wait on count descriptors at once: the number of them that reported, each one's
    // events in its revents, or what waitFor returns otherwise.
    int waitForAny(pollfd* fds, int count, int timeoutMs);
    // The first IPv4 address of host, looked up within the deadline and the interrupt. False
    // with failure empty where the name does not exist, otherwise saying why the lookup ended
    // without an answer.
    bool resolve(const std::string& host, sockaddr_in& peer, std::string& failure);
    bool connectWithin(TSocket fd, const void* peer, unsigned length, std::string& failure);
    int receive(std::string& buffer, int& bytesRead, int timeoutMs, bool sslOnly);
    // One receive on the non-blocking socket: the byte count, 0 when the peer closed, or one of
    // the two values below (failure then holds OpenSSL's text in mode 1).
    static constexpr int receiveWouldBlock = -1;
    static constexpr int receiveFailed = -2;
    int receiveOnce(char* block, int blockSize, std::string& failure);
    int handshake(bool client, std::string& failure);
    int fail(const char* method, int errorNo, const std::string& message,
             const std::string& desc = "");
    void startWinsockOrExit();
#ifndef UPDKIT_BUILD
    int bufferOption(int option, int minSize, int& size);
#endif

    int connected = 0;
    int mode = 0;
    // Closes the socket and forgets it, under the lock that interrupt() takes: another thread's
    // interrupt never shuts down a descriptor number that has been closed and handed out again.
    void dropSocket();
    void takeSocket(TSocket fd);

    TSocket socket = invalidSocket;
    std::unique_ptr<TSocketDevice> socketDevice;
    std::mutex socketLock;
    SSL* ssl = nullptr;

    std::atomic<bool> interrupted{false};
    // An eventfd that interrupt() makes readable; every wait polls it beside the socket. Made by
    // the first wait and closed by close(), both under socketLock, which interrupt() takes too.
    int wakeFd = -1;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The one-time TLS set-up of the process; 1 when the context is ready.
int initializeSSL();
#ifndef UPDKIT_BUILD
// Frees the process-wide context; a later initializeSSL builds a new one.
void finallizeSSL();
#endif
// Supplies the pass phrase of the private key in "ssl.pem".
int pemPasswordCallback(char* buf, int size, int rwflag, void* userdata);
