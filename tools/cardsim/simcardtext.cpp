/*
 * Reads a card description line by line and feeds it to a SimCardBuilder. build() cuts off
 * comments and passes each line to statement(), which splits it at the first colon into words on
 * the left and data on the right, then calls the builder method that fits the first word. Options
 * and access values are parsed here, while most checks on paths, codes and hex data are left to
 * the builder and simhex. Errors from either side are caught in build() and rethrown with the line
 * number, so the helpers can throw without knowing where they are.
 */
#include "simcardtext.h"

#include "simcardbuilder.h"
#include "simgpkpersonality.h"
#include "simhex.h"
#include "simisopersonality.h"
#include "simm3personality.h"
#include "simm4personality.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Splits at each bar and keeps empty pieces and blanks: "0102 | 03" gives "0102 " and " 03". Empty
// text gives one empty piece, not none, so a records statement without data describes one empty
// record.
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        out.push_back(
            text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

// Base 0 lets the prefix choose the base: 16, 0x10 and 020 all give 16. stoi stops quietly at the
// first character it cannot use, so the length test is what refuses "12x", where it used 2 of 3
// characters.
int number(const std::string& text) {
    std::size_t used = 0;
    const int value = std::stoi(text, &used, 0);
    if (used != text.size())
        throw std::invalid_argument("not a number: " + text);
    return value;
}

// For code1+auth2 the plus is at 5, so substr(4, 1) gives 1 and substr(10) gives 2. The combined
// form has to be tried before plain code<N>, whose prefix it shares: number() would refuse
// "1+auth2".
SimAccess accessValue(const std::string& value) {
    if (value == "free")
        return SimAccess::free();
    if (value == "never")
        return SimAccess::never();
    // code<N>+auth<K>: code N presented and the terminal authenticated with key K.
    if (const std::size_t plus = value.find("+auth");
        value.rfind("code", 0) == 0 && plus != std::string::npos)
        return SimAccess::afterCodeAndAuth(number(value.substr(4, plus - 4)),
                                           number(value.substr(plus + 5)));
    if (value.rfind("code", 0) == 0)
        return SimAccess::afterCode(number(value.substr(4)));
    throw std::invalid_argument("unknown access " + value);
}

// Reads the name=value words after the statement's fixed words.
struct Options {
    SimAccessRules access;
    // -1 marks a size or tries that was left out, which keeps it distinct from an explicit 0.
    int size = -1;
    int tries = -1;
};

// Parsing starts at word `from`: 2 after a statement with a path or number, 1 after mf. A `from`
// beyond the last word gives the defaults, so callers need not check the word count first. Blanks
// around the equals sign are not possible, as each word must hold its own name and value.
Options options(const std::vector<std::string>& w, std::size_t from) {
    static const std::map<std::string, SimOperation> operations = {{"read", SimOperation::Read},
                                                                   {"update", SimOperation::Update},
                                                                   {"write", SimOperation::Write},
                                                                   {"use", SimOperation::Use}};
    Options o;
    for (std::size_t i = from; i < w.size(); ++i) {
        const std::size_t eq = w[i].find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("expected name=value: " + w[i]);
        const std::string name = w[i].substr(0, eq);
        const std::string value = w[i].substr(eq + 1);
        if (auto op = operations.find(name); op != operations.end())
            o.access.set(op->second, accessValue(value));
        else if (name == "size")
            o.size = number(value);
        else if (name == "tries")
            o.tries = number(value);
        else
            throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

void statement(SimCardBuilder& b, const std::string& line) {
    const std::size_t colon = line.find(':');
    const std::vector<std::string> w = words(line.substr(0, colon));
    const std::string data = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    // Blank lines and lines that held just a comment end up here, as the comment is already cut
    // off.
    if (w.empty())
        return;
    const std::string& what = w[0];
    auto needPath = [&w]() -> const std::string& {
        if (w.size() < 2)
            throw std::invalid_argument("missing path");
        return w[1];
    };
    if (what == "atr") {
        // The ATR has no colon in front, so its bytes are taken from the line itself. The first
        // word is known to be atr, so find hits that word.
        b.atr(line.substr(line.find("atr") + 3));
    } else if (what == "personality") {
        if (w.size() != 2)
            throw std::invalid_argument("personality takes one name");
        auto p = SimCardText::personality(w[1]);
        if (!p)
            throw std::invalid_argument("unknown personality " + w[1]);
        b.personality(std::move(p));
    } else if (what == "seed") {
        if (w.size() != 2)
            throw std::invalid_argument("seed takes one number");
        // Not number(), which stops at the range of int: a seed may use all 64 bits.
        b.randomSeed(std::stoull(w[1], nullptr, 0));
    } else if (what == "code") {
        if (w.size() < 2)
            throw std::invalid_argument("missing code number");
        const Options o = options(w, 2);
        // tries=0 is passed on as given, and the builder refuses it; the default of 3 applies when
        // the option is missing.
        b.code(number(w[1]), data, o.tries < 0 ? 3 : o.tries);
    } else if (what == "mf") {
        b.mfAccess(options(w, 1).access);
    } else if (what == "df") {
        b.df(needPath(), options(w, 2).access);
    } else if (what == "ef") {
        const Options o = options(w, 2);
        // The round trip through bytes drops blanks, so that two characters of body stand for one
        // byte in the size arithmetic below.
        std::string body = simhex::toHex(simhex::toBytes(data));
        if (o.size >= 0) {
            if (static_cast<std::size_t>(o.size) * 2 < body.size())
                throw std::invalid_argument("data longer than size");
            // With size=16 and data 01 02 03 04, body has 8 digits and gets 32 - 8 = 24 zeros,
            // which are 12 bytes 00.
            body.append(static_cast<std::size_t>(o.size) * 2 - body.size(), '0');
        }
        b.transparent(needPath(), body, o.access);
    } else if (what == "records") {
        b.records(needPath(), pieces(data), options(w, 2).access);
    } else if (what == "keys") {
        std::map<int, std::string> keys;
        std::vector<std::string> publicRecords;
        // Without data: a key file whose keys come later, e.g. generated by the card.
        const std::vector<std::string> entries =
            words(data).empty() ? std::vector<std::string>() : pieces(data);
        for (const std::string& entry : entries) {
            const std::size_t eq = entry.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("expected number = key");
            const std::vector<std::string> n = words(entry.substr(0, eq));
            if (n.size() != 1)
                throw std::invalid_argument("expected one key number");
            // "rN = data": what READ RECORD N shows of the keys.
            if (n[0].size() > 1 && (n[0][0] == 'r' || n[0][0] == 'R')) {
                const int record = number(n[0].substr(1));
                if (record < 1 || record > 254)
                    throw std::invalid_argument("record number out of range");
                // Records may come in any order and with gaps: r3 alone grows the list to three,
                // fills index 2 and leaves records 1 and 2 empty.
                if (publicRecords.size() < static_cast<std::size_t>(record))
                    publicRecords.resize(static_cast<std::size_t>(record));
                publicRecords[static_cast<std::size_t>(record) - 1] = entry.substr(eq + 1);
                continue;
            }
            // A key number given twice in one statement keeps the later key.
            keys[number(n[0])] = entry.substr(eq + 1);
        }
        b.keyFile(needPath(), keys, publicRecords, options(w, 2).access);
    } else {
        throw std::invalid_argument("unknown statement " + what);
    }
}

} // namespace

// The caller turns null into an error; m4 and m4.3 name the same personality.
std::unique_ptr<SimPersonality> SimCardText::personality(const std::string& name) {
    if (name == "iso")
        return std::make_unique<SimIsoPersonality>();
    if (name == "gpk2000")
        return SimGpkPersonality::gpk2000();
    if (name == "gpk8000")
        return SimGpkPersonality::gpk8000();
    if (name == "gpk16000")
        return SimGpkPersonality::gpk16000();
    if (name == "m4.3" || name == "m4")
        return std::make_unique<SimM4Personality>();
    if (name == "m3")
        return std::make_unique<SimM3Personality>();
    return nullptr;
}

// Text without statements still gives a card, with the builder's default ATR, seed and ISO
// personality and a bare MF.
std::unique_ptr<SimCard> SimCardText::build(const std::string& text) {
    SimCardBuilder builder;
    std::istringstream in(text);
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        line = line.substr(0, line.find('#'));
        try {
            statement(builder, line);
        } catch (const std::exception& e) {
            // Other exception types, such as the out_of_range of stoi, become invalid_argument
            // here too, so callers have one type to catch.
            throw std::invalid_argument("line " + std::to_string(lineNo) + ": " + e.what());
        }
    }
    try {
        return builder.build();
    } catch (const std::exception& e) {
        // Errors at this stage belong to the card as a whole, so they carry no line number.
        throw std::invalid_argument(std::string("card: ") + e.what());
    }
}

std::unique_ptr<SimCard> SimCardText::buildFromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return build(text.str());
}
