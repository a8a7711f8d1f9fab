/*
 * Collects the description of a card call by call and turns it into a SimCard in one go. Each file
 * description goes through addFile, which checks it against the paths described so far and queues
 * it with its data already converted to bytes. build() then creates the card, hands it the
 * personality, seed, MF access rules and codes, and replays the queued files in the order of their
 * description. That order matters, since a file is attached to a parent that must already be in
 * the tree.
 */
#include "simcardbuilder.h"

#include "simhex.h"
#include "simisopersonality.h"

#include <stdexcept>

namespace {
// TS 3B (direct convention), T0 00: no interface and no historical bytes.
const char kDefaultAtr[] = "3B00";
// Equals the start value of SimCard's own randomState, so a card built without a seed gives the
// same bytes as one constructed directly.
constexpr std::uint64_t kDefaultSeed = 0x5EEDCA4D5EEDCA4DULL;

std::vector<std::string> bytesOf(const std::vector<std::string>& hexList) {
    std::vector<std::string> out;
    out.reserve(hexList.size());
    for (const std::string& hex : hexList)
        out.push_back(simhex::toBytes(hex));
    return out;
}
} // namespace

SimCardBuilder::SimCardBuilder() : atrBytes(simhex::toBytes(kDefaultAtr)), seed(kDefaultSeed) {}

SimCardBuilder& SimCardBuilder::atr(const std::string& hex) {
    // Conversion and length test work on a local string, so a refused ATR leaves the earlier one
    // in place.
    std::string bytes = simhex::toBytes(hex);
    if (bytes.empty() || bytes.size() > 33)
        throw std::invalid_argument("an ATR has 1 to 33 bytes");
    atrBytes = std::move(bytes);
    return *this;
}

SimCardBuilder& SimCardBuilder::personality(std::unique_ptr<SimPersonality> personality) {
    os = std::move(personality);
    return *this;
}

SimCardBuilder& SimCardBuilder::randomSeed(std::uint64_t value) {
    seed = value;
    return *this;
}

SimCardBuilder& SimCardBuilder::code(int number, const std::string& valueHex, int maxTries) {
    if (maxTries < 1 || maxTries > 15)
        throw std::invalid_argument("a code has 1 to 15 tries");
    codes.push_back(CodeSpec{number, simhex::toBytes(valueHex), maxTries});
    return *this;
}

SimCardBuilder& SimCardBuilder::mfAccess(SimAccessRules access) {
    rootAccess = access;
    return *this;
}

void SimCardBuilder::addFile(const std::string& path, SimFile::Type type, std::string body,
                             std::vector<std::string> records, std::map<int, std::string> keys,
                             SimAccessRules access) {
    // The path must end in a slash and a four-digit FID: in 3F00/0100/0101 the last slash is at 9
    // and the length is 14, which leaves 5. Lower case is refused because known compares paths as
    // text, so 010a and 010A would pass as two files.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() - slash != 5 ||
        path.find_first_not_of("0123456789ABCDEF/") != std::string::npos)
        throw std::invalid_argument("bad path " + path + " (upper-case FIDs from 3F00)");
    auto parent = known.find(path.substr(0, slash));
    if (parent == known.end())
        throw std::invalid_argument("no parent DF for " + path);
    if (!parent->second)
        throw std::invalid_argument("an EF holds no files: " + path);
    const std::string fid = path.substr(slash + 1);
    // A FID may repeat elsewhere in the tree, but not among siblings, nor may it equal that of the
    // parent or the MF. The parent was found in known, so its path has at least four characters
    // and slash - 4 cannot wrap below zero.
    if (known.count(path) != 0 || fid == "3F00" || fid == path.substr(slash - 4, 4))
        throw std::invalid_argument("file identifier taken: " + path);
    known[path] = type == SimFile::Type::DF;
    files.push_back(
        FileSpec{path, type, std::move(body), std::move(records), std::move(keys), access});
}

SimCardBuilder& SimCardBuilder::df(const std::string& path, SimAccessRules access) {
    addFile(path, SimFile::Type::DF, {}, {}, {}, access);
    return *this;
}

SimCardBuilder& SimCardBuilder::transparent(const std::string& path, const std::string& bodyHex,
                                            SimAccessRules access) {
    addFile(path, SimFile::Type::Transparent, simhex::toBytes(bodyHex), {}, {}, access);
    return *this;
}

SimCardBuilder& SimCardBuilder::records(const std::string& path,
                                        const std::vector<std::string>& recordsHex,
                                        SimAccessRules access) {
    addFile(path, SimFile::Type::Record, {}, bytesOf(recordsHex), {}, access);
    return *this;
}

SimCardBuilder& SimCardBuilder::keyFile(const std::string& path,
                                        const std::map<int, std::string>& keysHex,
                                        const std::vector<std::string>& publicRecordsHex,
                                        SimAccessRules access) {
    std::map<int, std::string> keys;
    for (const auto& [number, hex] : keysHex)
        keys[number] = simhex::toBytes(hex);
    addFile(path, SimFile::Type::Key, {}, bytesOf(publicRecordsHex), std::move(keys), access);
    return *this;
}

std::unique_ptr<SimCard> SimCardBuilder::build() {
    if (built)
        throw std::logic_error("a builder builds one card");
    // Set before any work, so a build that throws uses up the builder too. The personality is
    // moved out below, and a second run would silently fall back to ISO.
    built = true;
    auto card = std::make_unique<SimCard>(atrBytes, os ? std::move(os)
                                                       : std::make_unique<SimIsoPersonality>());
    card->setRandomSeed(seed);
    card->mf().access() = rootAccess;
    for (const CodeSpec& c : codes)
        card->addCode(c.number, c.value, c.maxTries);
    for (const FileSpec& spec : files) {
        const std::size_t slash = spec.path.rfind('/');
        if (slash == std::string::npos)
            throw std::invalid_argument("no parent in path " + spec.path);
        SimFile* parent = card->file(spec.path.substr(0, slash));
        const std::string fidText = spec.path.substr(slash + 1);
        if (parent == nullptr || fidText.size() != 4)
            throw std::invalid_argument("bad path " + spec.path);
        const std::string fid = simhex::toBytes(fidText);
        // The casts to uint8_t prevent sign extension where char is signed: FID 0180 gives 01 << 8
        // | 80 = 0180, while a negative second byte would turn it into FF80.
        SimFile& file =
            parent->addChild(static_cast<std::uint16_t>(static_cast<std::uint8_t>(fid[0]) << 8 |
                                                        static_cast<std::uint8_t>(fid[1])),
                             spec.type);
        file.body() = spec.body;
        file.records() = spec.records;
        file.keys() = spec.keys;
        file.access() = spec.access;
    }
    return card;
}
