/*
 * Keeps the state of one simulated card: transmit parses the bytes and passes the command, with
 * the card itself, to the personality, whose answer goes back as bytes. Power changes clear the
 * verified codes, the authentications and the offered response, but the resets here leave codes,
 * files and random state alone. With the power off, transmit returns an empty string.
 */
#include "simcard.h"

#include "simstatus.h"

#include <stdexcept>

SimCard::SimCard(std::string atr, std::unique_ptr<SimPersonality> personality)
    : atrBytes(std::move(atr)), os(std::move(personality)),
      root(0x3F00, SimFile::Type::MF, nullptr), df(&root) {
    if (!os)
        throw std::invalid_argument("a card needs a personality");
}

std::string SimCard::powerOn() {
    on = true;
    df = &root;
    ef = nullptr;
    verified.clear();
    authenticated.clear();
    offer.clear();
    previousOffer.clear();
    // Runs last, so that the resets above do not wipe what the personality sets up.
    os->powerOn(*this);
    return atrBytes;
}

void SimCard::powerOff() {
    on = false;
    verified.clear();
    authenticated.clear();
    offer.clear();
    previousOffer.clear();
}

std::string SimCard::transmit(const std::string& command) {
    if (!on)
        return std::string();
    // An offer outlives its command by one, as previousOffer; even a command that does not parse
    // uses it up.
    previousOffer = std::move(offer);
    offer.clear();
    std::optional<SimApdu> apdu = SimApdu::parse(command);
    if (!apdu)
        return SimResponse::status(simsw::wrongLength).bytes();
    try {
        return os->process(*this, *apdu).bytes();
    } catch (const std::exception&) {
        // The handler may have offered bytes before it threw; they must not wait behind an error
        // status.
        offer.clear();
        return SimResponse::status(simsw::technicalProblem).bytes();
    }
}

SimFile* SimCard::file(const std::string& path) {
    SimFile* node = nullptr;
    std::size_t start = 0;
    // The <= sends an empty path, or the empty part after a trailing slash, into the length check,
    // so both give null. For "3F00/0100" start goes 0, 5, 10 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.size() != 4 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return nullptr;
        const auto fid = static_cast<std::uint16_t>(std::stoul(part, nullptr, 16));
        node = node == nullptr ? (fid == root.fid() ? &root : nullptr) : node->child(fid);
        if (node == nullptr)
            return nullptr;
        start = end + 1;
    }
    return node;
}

void SimCard::makeCurrent(SimFile& file) {
    if (file.isDedicated()) {
        df = &file;
        ef = nullptr;
    } else {
        df = file.parent();
        ef = &file;
    }
}

SimFile* SimCard::keyFileFor(int number) {
    auto holds = [number](const SimFile* f) {
        return f != nullptr && f->type() == SimFile::Type::Key && f->keys().count(number) != 0;
    };
    // The current file wins, then the search climbs from the current directory to the root, so a
    // nearer key file hides a higher one with the same number.
    if (holds(ef))
        return ef;
    for (SimFile* dir = df; dir != nullptr; dir = dir->parent())
        for (const auto& child : dir->children())
            if (holds(child.get()))
                return child.get();
    return nullptr;
}

void SimCard::addCode(int number, std::string value, int maxTries) {
    codes.insert_or_assign(number, SimSecretCode(std::move(value), maxTries));
}

SimSecretCode* SimCard::code(int number) {
    auto it = codes.find(number);
    return it == codes.end() ? nullptr : &it->second;
}

std::uint16_t SimCard::checkAccess(const SimFile& file, SimOperation op) const {
    const SimAccess access = file.access().get(op);
    switch (access.kind) {
    case SimAccess::Kind::Free:
        return simsw::ok;
    case SimAccess::Kind::Never:
        return simsw::commandNotAllowed;
    case SimAccess::Kind::Code:
        // A negative authKey means that the code alone is enough.
        return codeVerified(access.code) &&
                       (access.authKey < 0 || authenticatedWith(access.authKey))
                   ? simsw::ok
                   : simsw::securityNotSatisfied;
    }
    return simsw::commandNotAllowed;
}

std::uint16_t SimCard::offerResponse(std::string bytes) {
    offer = std::move(bytes);
    return offer.empty() ? simsw::ok : simsw::bytesAvailable(static_cast<int>(offer.size()));
}

std::string SimCard::randomBytes(std::size_t count) {
    // splitmix64: small, fast and fully determined by the seed.
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        std::uint64_t z = (randomState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Takes the lowest byte first and drops what is left of the last step: two calls for 4
        // bytes advance the state twice, one call for 8 only once.
        for (int i = 0; i < 8 && out.size() < count; ++i)
            out.push_back(static_cast<char>(z >> (8 * i)));
    }
    return out;
}
