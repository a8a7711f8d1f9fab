// Certificate strings for fixture cards and tests, built with the system's own writer from a
// table of holder values (tests/fixtures/cards/certfields.table), so that no test types one.
// Link card_profiles; define CARD_FIXTURES as the fixture folder to use fixtureCertFields.
#pragma once

#include "tcertdefaults.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace certfixture {

struct CertFields {
    std::string certSerialNr;
    std::string id;
    std::string name;
    std::string vName;
    std::string pkMod; // hex text
    std::string pkExp; // hex text
    std::string validSince;
    std::string validUntil;
};

// The string TCertDefaults::getCertString writes for these values; throws when it refuses them.
inline std::string certString(const CertFields& f) {
    TCertDefaults defaults;
    std::string out;
    if (defaults.getCertString(f.certSerialNr, f.id, f.name, f.vName, f.pkMod, f.pkExp,
                               f.validSince, f.validUntil, out) != 1)
        throw std::invalid_argument("certificate string values cannot be encoded");
    return out;
}

// The entries of a certificate string, split at their length fields, to alter one and join them
// again for strings the writer would not produce (an older card's Validity without time zone).
inline std::vector<std::string> splitEntries(const std::string& cert) {
    std::vector<std::string> entries;
    std::size_t pos = 0;
    while (pos + 8 <= cert.size()) {
        const std::size_t digits = 8 + 2 * std::stoul(cert.substr(pos + 4, 4), nullptr, 16);
        entries.push_back(cert.substr(pos, digits));
        pos += digits;
    }
    return entries;
}

inline std::string join(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries)
        out += e;
    return out;
}

inline std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The table row of a card family ("M4.3", "M4", "GPK8000", "GPK16000", "M3", "GPK2000") with the
// card's public key filled in.
inline CertFields fixtureCertFields(const std::string& family, const std::string& pkMod,
                                    const std::string& pkExp, const std::string& table) {
    std::ifstream in(table);
    if (!in)
        throw std::runtime_error("cannot read " + table);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(trimmed(cell));
        if (cells.size() != 7 || cells[0] != family)
            continue;
        return {cells[1], cells[2], cells[3], cells[4], pkMod, pkExp, cells[5], cells[6]};
    }
    throw std::runtime_error("no certificate fields for card family " + family);
}

#ifdef CARD_FIXTURES
inline CertFields fixtureCertFields(const std::string& family, const std::string& pkMod,
                                    const std::string& pkExp) {
    return fixtureCertFields(family, pkMod, pkExp,
                             std::string(CARD_FIXTURES) + "/certfields.table");
}

inline std::string fixtureCertString(const std::string& family, const std::string& pkMod,
                                     const std::string& pkExp) {
    return certString(fixtureCertFields(family, pkMod, pkExp));
}
#endif

} // namespace certfixture
