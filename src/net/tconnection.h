#pragma once

#include "tpxerror.h"
#include "tsocket.h"
#include "tsocketdevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_st SSL;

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

    int connect(std::string host, int port, int mode, int retries);
    int close();
    // Shuts the socket down in both directions without closing it, so that a read or write
    // that another thread is blocked in returns at once; the owner closes the connection later.
    void interrupt();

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
};

// The one-time TLS set-up of the process; 1 when the context is ready.
int initializeSSL();
#ifndef UPDKIT_BUILD
// Frees the process-wide context; a later initializeSSL builds a new one.
void finallizeSSL();
#endif
// Supplies the pass phrase of the private key in "ssl.pem".
int pemPasswordCallback(char* buf, int size, int rwflag, void* userdata);
