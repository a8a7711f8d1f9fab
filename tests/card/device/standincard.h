#pragma once

// A tiny fixed card that stands in for the card simulator in the reader tests, the benchmark
// and the vpcd-bridge program until the simulator's cards can be used there.

#include "simcardlink.h"

#include <mutex>
#include <string>
#include <vector>

class StandInCard : public SimCardLink {
public:
    // T=0 only; the T=1 card of the protocol tests passes its own.
    static std::string defaultAtr() { return std::string("\x3B\x02\x14\x50", 4); }
    static std::string fileContent() { return std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8); }

    explicit StandInCard(std::string atr = defaultAtr()) : atr(std::move(atr)) {}

    std::string powerOn() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++powerOns;
        verified = false;
        return atr;
    }
    void powerOff() override {
        std::lock_guard<std::mutex> lock(mutex);
        verified = false;
    }

    // SELECT 3F00 -> 9000; READ BINARY -> the file content (at most Le bytes) and 9000;
    // VERIFY -> 9000, after which READ RECORD answers 0102 9000 instead of 6982 until the next
    // power-off or reset; GET DATA -> as many bytes as P1 P2 say, and 9000; else 6D00.
    std::string transmit(const std::string& command) override {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(command);
        static const std::string ok("\x90\x00", 2);
        if (command.size() < 4)
            return std::string("\x67\x00", 2);
        const auto ins = static_cast<unsigned char>(command[1]);
        const auto p1 = static_cast<unsigned char>(command[2]);
        const auto p2 = static_cast<unsigned char>(command[3]);
        switch (ins) {
        case 0xA4:
            return command.substr(4) == std::string("\x02\x3F\x00", 3) ? ok
                                                                       : std::string("\x6A\x82", 2);
        case 0xB0: {
            std::size_t le = command.size() == 5 ? static_cast<unsigned char>(command[4]) : 0;
            if (le == 0)
                le = 256;
            return fileContent().substr(0, le) + ok;
        }
        case 0x20:
            verified = true;
            return ok;
        case 0xB2:
            return verified ? std::string("\x01\x02", 2) + ok : std::string("\x69\x82", 2);
        case 0xCA:
            return std::string((std::size_t{p1} << 8) | p2, '\xA5') + ok;
        default:
            return std::string("\x6D\x00", 2);
        }
    }

    int powerOnCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return powerOns;
    }
    std::vector<std::string> receivedCommands() {
        std::lock_guard<std::mutex> lock(mutex);
        return commands;
    }

private:
    const std::string atr;
    std::mutex mutex;
    int powerOns = 0;
    bool verified = false;
    std::vector<std::string> commands;
};
