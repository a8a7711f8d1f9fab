#pragma once

#include "simaccessrules.h"
#include "simcard.h"
#include "simpersonality.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Describes a card the way one reads it, then builds it:
//
//   auto card = SimCardBuilder()
//                   .atr("3B 02 14 50")
//                   .code(1, "31 32 33 34 35 36 37 38", 3)
//                   .df("3F00/0100")
//                   .transparent("3F00/0100/0101", "01 02 03 04",
//                                SimAccessRules().update(SimAccess::afterCode(1)))
//                   .records("3F00/0100/0102", {"0102", "030405"})
//                   .build();
//
// Paths are FIDs from the MF 3F00, which always exists; a parent must be described before its
// files. Data are hex text (blanks allowed). The personality is ISO 7816-4 unless one is given.
// A mistake in a description throws std::invalid_argument at once. A builder builds one card.
class SimCardBuilder {
public:
    SimCardBuilder();

    SimCardBuilder& atr(const std::string& hex);
    SimCardBuilder& personality(std::unique_ptr<SimPersonality> personality);
    SimCardBuilder& randomSeed(std::uint64_t seed);
    SimCardBuilder& code(int number, const std::string& valueHex, int maxTries);
    SimCardBuilder& mfAccess(SimAccessRules access);
    SimCardBuilder& df(const std::string& path, SimAccessRules access = {});
    SimCardBuilder& transparent(const std::string& path, const std::string& bodyHex,
                                SimAccessRules access = {});
    SimCardBuilder& records(const std::string& path, const std::vector<std::string>& recordsHex,
                            SimAccessRules access = {});
    // keysHex: key number -> key bytes; publicRecordsHex: what READ RECORD shows of the keys.
    SimCardBuilder& keyFile(const std::string& path, const std::map<int, std::string>& keysHex,
                            const std::vector<std::string>& publicRecordsHex = {},
                            SimAccessRules access = {});

    std::unique_ptr<SimCard> build();

private:
    void addFile(const std::string& path, SimFile::Type type, std::string body,
                 std::vector<std::string> records, std::map<int, std::string> keys,
                 SimAccessRules access);

    struct FileSpec {
        std::string path;
        SimFile::Type type;
        std::string body;
        std::vector<std::string> records;
        std::map<int, std::string> keys;
        SimAccessRules access;
    };
    struct CodeSpec {
        int number;
        std::string value;
        int maxTries;
    };

    std::string atrBytes;
    std::unique_ptr<SimPersonality> os;
    std::uint64_t seed;
    SimAccessRules rootAccess;
    std::vector<CodeSpec> codes;
    std::vector<FileSpec> files;
    // Path -> whether it holds files, for checking each description as it comes.
    std::map<std::string, bool> known{{"3F00", true}};
    bool built = false;
};
