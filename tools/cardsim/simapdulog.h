#pragma once

#include <string>
#include <vector>

// Every exchange between a front and a card, as upper-case hex without blanks, in order. An
// empty answer means the card was gone. It holds secret codes as they travelled: read it in
// tests, never print it to a shared log.
class SimApduLog {
public:
    struct Entry {
        std::string command;
        std::string answer;
        bool operator==(const Entry&) const = default;
    };

    void add(std::string commandHex, std::string answerHex);
    void clear() { list.clear(); }
    const std::vector<Entry>& entries() const { return list; }
    std::vector<std::string> commands() const;
    std::vector<std::string> answers() const;
    std::size_t size() const { return list.size(); }

private:
    std::vector<Entry> list;
};
