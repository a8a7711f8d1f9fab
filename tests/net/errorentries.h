// Reads an object's whole error list back as records, oldest first.
#pragma once

#include "terrorrecord.h"
#include "tpxerror.h"

#include <string>
#include <vector>

inline std::vector<TErrorRecord> errorEntries(TPXError& object) {
    const std::string separator = "\x1f";
    std::string dump;
    object.getErrorDump(dump, 0, separator);
    std::vector<std::string> fields;
    for (std::size_t pos = 0; pos < dump.size();) {
        const std::size_t end = dump.find(separator, pos);
        fields.push_back(dump.substr(pos, end - pos));
        pos = end + separator.size();
    }
    // Each record is "i.", then four fields behind labels of twelve characters.
    std::vector<TErrorRecord> records;
    for (std::size_t i = 0; i + 4 < fields.size(); i += 5) {
        TErrorRecord r;
        r.errorNo = std::stoi(fields[i + 1].substr(12));
        r.location = fields[i + 2].substr(12);
        r.message = fields[i + 3].substr(12);
        r.desc = fields[i + 4].substr(12);
        records.push_back(r);
    }
    return records;
}

inline TErrorRecord lastError(TPXError& object) {
    TErrorRecord r;
    object.getLastError(r.location, r.errorNo, r.message, r.desc);
    return r;
}
