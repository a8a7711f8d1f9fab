#pragma once

#include "simaccess.h"
#include "simcardlink.h"
#include "simfile.h"
#include "simpersonality.h"
#include "simsecretcode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

// The model of one smart card: ATR, file tree under the MF 3F00, current DF and EF, secret
// codes with their retry counters and the codes presented since power on, and the bytes that
// wait for GET RESPONSE. The command set is its personality's; the card only keeps the state
// that every card operating system shares. Build one with SimCardBuilder or SimCardText.
class SimCard : public SimCardLink {
public:
    SimCard(std::string atr, std::unique_ptr<SimPersonality> personality);
    // The current files point into the tree: a card stays where it was made.
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    // Power on resets the security state, the current files (MF) and the personality.
    std::string powerOn() override;
    void powerOff() override;
    // An unpowered card answers nothing (an empty answer); a command that fits no APDU form
    // answers 6700; a handler that throws answers 6F00.
    std::string transmit(const std::string& command) override;

    const std::string& atr() const { return atrBytes; }
    bool powered() const { return on; }
    SimPersonality& personality() { return *os; }

    // File tree. Paths are FIDs in hex from the MF, e.g. "3F00/0100/0101".
    SimFile& mf() { return root; }
    SimFile* file(const std::string& path);
    SimFile* currentDf() const { return df; }
    SimFile* currentEf() const { return ef; }
    // A DF becomes the current DF (no current EF); an EF becomes the current EF under its DF.
    void makeCurrent(SimFile& file);

    // The key file holding key `number`: the current EF when it is a key file holding it, else
    // the first key file holding it among the files of the current DF and then of each DF
    // above it up to the MF. Null when there is none.
    SimFile* keyFileFor(int number);

    // Secret codes, numbered as the personality numbers them.
    void addCode(int number, std::string value, int maxTries);
    SimSecretCode* code(int number);
    bool codeVerified(int number) const { return verified.count(number) != 0; }
    void setCodeVerified(int number) { verified.insert(number); }
    void resetSecurityState() {
        verified.clear();
        authenticated.clear();
    }
    // The terminal has authenticated itself with the card's key `key`.
    bool authenticatedWith(int key) const { return authenticated.count(key) != 0; }
    void setAuthenticated(int key) { authenticated.insert(key); }
    // 9000 when the access condition of `op` on `file` is met, else the status word to answer.
    std::uint16_t checkAccess(const SimFile& file, SimOperation op) const;

    // GET RESPONSE: bytes offered by one command can be fetched by the next command only.
    // offerResponse answers the 61xx to send (9000 for nothing to offer).
    std::uint16_t offerResponse(std::string bytes);
    const std::string& offeredBefore() const { return previousOffer; }

    // Deterministic card random (same seed, same bytes): challenges, session keys.
    void setRandomSeed(std::uint64_t seed) { randomState = seed; }
    std::string randomBytes(std::size_t count);

private:
    std::string atrBytes;
    std::unique_ptr<SimPersonality> os;
    SimFile root;
    SimFile* df;
    SimFile* ef = nullptr;
    bool on = false;
    std::map<int, SimSecretCode> codes;
    std::set<int> verified;
    std::set<int> authenticated;
    std::string offer;
    std::string previousOffer;
    std::uint64_t randomState = 0x5EEDCA4D5EEDCA4DULL;
};
