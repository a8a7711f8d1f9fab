// Feeds arbitrary text to both certificate-string readers and to their entry readers at any
// position. The full reader is the stricter one: what it reads, the six-value reader must read
// too, with the same values.
#include "tcertdefaults.h"
#include "tpxcerttypev1.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Both readers report on standard output; keep the fuzzer fast.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    TCertDefaults defaults;
    std::map<std::string, std::string> six;
    const int sixRead = defaults.certStringToMap(text, six);
    if (sixRead == 0 && !six.empty())
        __builtin_trap();

    TPXCertTypeV1 reader;
    std::map<std::string, std::string> full;
    const int fullRead = reader.certStringToMap(text, full);
    if (fullRead == 0 && !full.empty())
        __builtin_trap();
    if (fullRead == 1) {
        if (sixRead != 1)
            __builtin_trap();
        for (const auto& [key, value] : six)
            if (full[key] != value)
                __builtin_trap();
    }
    if (sixRead == 1) {
        // Written again with the version read, whatever it is: every string the writer makes
        // must read back to the same six values.
        TCertDefaults writer;
        writer.version = six["version"];
        std::string again;
        if (writer.getCertString(six["certSerialNr"], "id", "name", "vName", six["pkMod"],
                                 six["pkExp"], six["validSince"], six["validUntil"], again) == 1) {
            std::map<std::string, std::string> back;
            if (defaults.certStringToMap(again, back) != 1 || back != six)
                __builtin_trap();
        }
    }

    // The entry readers at any position, the negative ones included.
    int pos = static_cast<int8_t>(data[0]) * 3;
    int at = pos;
    std::string value;
    defaults.getNextCertEntry(text, at, value, data[0] & 1);
    at = pos;
    std::map<std::string, std::string> list;
    reader.getNextCertEntry(text, at, {"01"}, list, data[0] & 2);
    return 0;
}
