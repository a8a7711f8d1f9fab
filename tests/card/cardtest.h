// Helpers shared by the card-layer tests: the whole error list of an object and hex text
// written with blanks for readability.
#pragma once

#include "pxtoolbox.h"
#include "tpxerror.h"

#include <ostream>
#include <string>
#include <vector>

namespace cardtest {

struct Entry {
    std::string location;
    int errorNo = 0;
    std::string message;
    std::string desc;
    bool operator==(const Entry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.location << " | " << e.errorNo << " | " << e.message << " | " << e.desc
               << "}";
}

// Oldest first, as the list holds them.
inline std::vector<Entry> entries(TPXError& list) {
    const std::string sep = "\x1E";
    std::string dump;
    list.getErrorDump(dump, 0, sep);
    std::vector<std::string> lines;
    split(dump, sep, lines, 0);
    std::vector<Entry> out;
    auto field = [](const std::string& line) { return line.substr(line.find(": ") + 2); };
    for (std::size_t i = 0; i + 4 < lines.size(); i += 5) {
        Entry e;
        e.errorNo = std::stoi(field(lines[i + 1]));
        e.location = field(lines[i + 2]);
        e.message = field(lines[i + 3]);
        e.desc = field(lines[i + 4]);
        out.push_back(e);
    }
    return out;
}

inline std::string hex(const std::string& spaced) {
    return removeBlanks(spaced);
}

inline std::vector<std::string> hexList(std::initializer_list<const char*> spaced) {
    std::vector<std::string> out;
    for (const char* s : spaced)
        out.push_back(removeBlanks(s));
    return out;
}

} // namespace cardtest
