#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Faults planned for coming commands. Commands are counted from the moment a fault is planned:
// n = 1 is the next command. A removal and a replaced answer keep the command away from the
// card (its state does not change); a shortened answer is the card's real answer cut short, so
// the card did execute the command. A later plan for the same command replaces the earlier.
class SimFaultPlan {
public:
    struct Fault {
        enum class Kind { Remove, Replace, Shorten };
        Kind kind = Kind::Remove;
        std::string answer;   // Replace: the bytes answered instead
        std::size_t keep = 0; // Shorten: how many bytes of the real answer stay
    };

    // The card leaves the reader just before the n-th command.
    void removeCardBefore(int n);
    // The n-th command is answered with this status word alone.
    void answerStatusWord(int n, std::uint16_t sw);
    // The n-th command is answered with these bytes (hex), well-formed or not.
    void answerBytes(int n, const std::string& hex);
    // The card's answer to the n-th command is cut to its first `keep` bytes (at least 1:
    // a card that answers nothing is a removed card).
    void answerShort(int n, std::size_t keep);
    void clear();
    bool empty() const { return planned.empty(); }

    // For the fronts: counts one command and hands out its fault, if any.
    std::optional<Fault> next();

private:
    void plan(int n, Fault fault);

    std::uint64_t counted = 0;
    std::map<std::uint64_t, Fault> planned;
};
