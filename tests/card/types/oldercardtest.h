// What the tests of the older card classes share: a fixture card from its text (optionally with
// lines replaced), the values the fixture tool computed for it with openssl, and a card object
// on a simulated reader.
#pragma once

#include "../cardtest.h"
#include "../openssloracle.h"
#include "simcard.h"
#include "simcardtext.h"
#include "simdevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace oldertest {

inline std::string fixturePath(const std::string& name) {
    return std::string(CARD_FIXTURES) + "/" + name;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// key=value lines of <name>.expect.
inline std::map<std::string, std::string> expected(const std::string& name) {
    std::map<std::string, std::string> out;
    std::istringstream in(readText(fixturePath(name + ".expect")));
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The fixture's text with every line that starts with a prefix of `replace` swapped for its
// replacement ("" drops it); lines in `add` go at the end.
inline std::string cardText(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& replace = {},
                            const std::vector<std::string>& add = {}) {
    std::istringstream in(readText(fixturePath(name + ".card")));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        for (const auto& [prefix, with] : replace) {
            if (line.rfind(prefix, 0) == 0) {
                line = with;
                break;
            }
        }
        out += line + "\n";
    }
    for (const std::string& line : add)
        out += line + "\n";
    return out;
}

// A card object of class Card over the card from `text`, opened, with an empty log.
template <class Card> struct Bench {
    explicit Bench(const std::string& text, int keepOpen = 0)
        : sim(SimCardText::build(text)), card(std::make_unique<Card>(&device, keepOpen)) {
        device.insertCard(*sim);
        EXPECT_EQ(card->open(), 1);
        device.log().clear();
    }
    std::vector<std::string> sent() { return device.log().commands(); }
    std::vector<cardtest::Entry> errors() { return cardtest::entries(*card); }
    cardtest::Entry last() {
        const auto all = errors();
        return all.empty() ? cardtest::Entry{} : all.back();
    }

    std::unique_ptr<SimCard> sim;
    SimDevice device;
    std::unique_ptr<Card> card;
};

inline std::string pinCode(const std::string& pin) {
    return oracle::toHex(pin) + oracle::toHex(pin);
}

// Standard output of fn, as trace lines.
template <class Fn> std::string captured(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

} // namespace oldertest
