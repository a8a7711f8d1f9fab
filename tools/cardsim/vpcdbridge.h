#pragma once

#include "simcardlink.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// Puts a simulated card into a reader of vsmartcard-vpcd: while the bridge stands connected to
// the reader's port, the card is inserted. vpcd speaks in frames of a two-byte big-endian length
// and a payload; a one-byte payload is a control (00 power off, 01 power on, 02 reset, 04 send
// the ATR), anything else is a command APDU whose answer goes back as one frame. A card that
// answers a command with nothing has left the reader during the command: the bridge then ends
// the link.
//
// The card is used by the bridge's own thread while it is inserted and by the caller's thread
// otherwise.
class VpcdBridge {
public:
    VpcdBridge(SimCardLink& card, unsigned short port, std::string host = "127.0.0.1");
    VpcdBridge(const VpcdBridge&) = delete;
    VpcdBridge& operator=(const VpcdBridge&) = delete;
    ~VpcdBridge();

    // Connects to vpcd, which takes it as the card's insertion, and serves it from a thread.
    // Retries while vpcd does not listen yet, up to the time-out. Returns whether it stands.
    bool insert(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Disconnects: the reader sees the card removed, and the card loses power.
    void remove();
    // False also once vpcd has closed the link.
    bool isInserted() const;

private:
    void serve();
    bool handleFrame(const std::string& payload);
    bool sendFrame(const std::string& payload);
    bool receiveExactly(char* buffer, std::size_t length);
    void endLink();

    SimCardLink& card;
    const unsigned short port;
    const std::string host;
    int fd = -1;
    std::thread worker;
    std::atomic<bool> serving{false};
    std::string atr;
};
