// Feeds arbitrary card answers to the card objects the analyzer builds (the four profiles through
// the institution's card classes, and the older GPK8000, M3 and GPK2000 classes) and to the
// analyzer's own probe. Beyond surviving the answers, every read operation keeps the card
// interface's promise: 1 on success, 0 with an error entry on failure, and no error entry or
// trace line holds the PIN or one of the keys the card classes carry.
// Input: 3 parameter bytes (card class, PIN, keepOpen), then the card's answers as
// scriptedcard.h reads them.
#include "acryptocard.h"
#include "almcardsecrets.h"
#include "almcryptocardfactory.h"
#include "scriptedcard.h"
#include "simdevice.h"
#include "talmccanalyzerv3.h"
#include "talmccgpk2000.h"
#include "talmccgpk8000v1.h"
#include "talmccm3.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t parameterBytes = 3;

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

// The secrets no error entry may hold, as text and as hex of that text. A secret that the
// card's answers themselves carry may come back in an entry as card data: it is not checked.
std::vector<std::string> secretsToCheck(const std::string& pin, const std::string& input) {
    std::vector<std::string> all = {pin,
                                    toHex(pin),
                                    almsecrets::employeeGPK8000SecMes3F11,
                                    almsecrets::studentGPK16000Code3,
                                    almsecrets::studentGPK16000Code5,
                                    almsecrets::studentGPK16000SecMes3F10,
                                    almsecrets::studentGPK16000SecMes3F11,
                                    TAlmCCGPK8000V1::identityAccessCode,
                                    TAlmCCM3::identityAccessCode,
                                    TAlmCCGPK2000::identityAccessCode};
    for (const almsecrets::M4Keys* keys : {&almsecrets::m4_3, &almsecrets::m4})
        for (const char* key : {keys->code1, keys->code4, keys->code6, keys->meta11, keys->meta12})
            all.emplace_back(key);
    const std::string inputHex = toHex(input);
    std::vector<std::string> out;
    for (const std::string& s : all)
        if (input.find(s) == std::string::npos && inputHex.find(s) == std::string::npos)
            out.push_back(s);
    return out;
}

// The trace lines written since the last check hold no secret either.
void checkTrace(const std::vector<std::string>& secrets) {
    std::cout.flush();
    std::fflush(stdout);
    const int fd = ::fileno(stdout);
    std::string trace;
    char chunk[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        trace.append(chunk, static_cast<std::size_t>(got));
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    for (const std::string& s : secrets) {
        if (trace.find(s) != std::string::npos) {
            std::fprintf(stderr, "a trace line holds a secret\n");
            std::abort();
        }
    }
}

void checkEntries(TPXError& errors, const std::vector<std::string>& secrets, const char* op) {
    std::string dump;
    errors.getErrorDump(dump, 0, "\n");
    for (const std::string& s : secrets) {
        if (dump.find(s) != std::string::npos) {
            std::fprintf(stderr, "%s: an error entry holds a secret\n", op);
            std::abort();
        }
    }
}

// Runs one read operation from an empty error list and checks its result and its entries.
void checked(ACryptoCard& card, const char* op, bool promised,
             const std::vector<std::string>& secrets, const std::function<int()>& fn) {
    card.clear();
    const int rc = fn();
    if (rc != 0 && rc != 1) {
        std::fprintf(stderr, "%s returned %d\n", op, rc);
        std::abort();
    }
    std::string location;
    std::string message;
    std::string desc;
    int errorNo = 0;
    if (promised && rc == 0 && card.getLastError(location, errorNo, message, desc) == 0) {
        std::fprintf(stderr, "%s failed without an error entry\n", op);
        std::abort();
    }
    checkEntries(card, secrets, op);
}

void exercise(ACryptoCard& card, AlmCardClass cardClass, const std::string& pin,
              const std::vector<std::string>& secrets) {
    const bool older = cardClass == AlmCardClass::GPK2000 || cardClass == AlmCardClass::M3 ||
                       cardClass == AlmCardClass::GPK8000V1;
    // The card interface's defaults of these two answer 0 for "not supported", without an entry.
    const bool tokenInfo = cardClass != AlmCardClass::GPK2000 && cardClass != AlmCardClass::M3;
    const bool otherData = !older && cardClass != AlmCardClass::EmployeeV1;
    std::string a;
    std::string b;
    std::string c;
    ACryptoCard::StringMap map;
    int known = 0;
    int tries = 0;
    checked(card, "open", true, secrets, [&] { return card.open(); });
    checked(card, "getCardSN", true, secrets, [&] { return card.getCardSN(a); });
    checked(card, "readCertificate", true, secrets, [&] { return card.readCertificate(map); });
    checked(card, "readCAKey", true, secrets, [&] { return card.readCAKey(a, b); });
    checked(card, "readPublicKey", true, secrets, [&] { return card.readPublicKey(a, b); });
    checked(card, "readID", true, secrets, [&] { return card.readID(map); });
    checked(card, "readID3", true, secrets, [&] { return card.readID(a, b, c); });
    checked(card, "readTokenInfo", tokenInfo, secrets, [&] { return card.readTokenInfo(map); });
    checked(card, "readOtherData", otherData, secrets, [&] { return card.readOtherData(map); });
    checked(card, "readCertString", true, secrets, [&] { return card.readCertString(a); });
    checked(card, "verifyPIN", true, secrets,
            [&] { return card.verifyPIN(known, tries, pin, ""); });
    checked(card, "close", false, secrets, [&] { return card.close(); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The card classes trace on standard output: into a scratch file, checked after each input.
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr || ::dup2(::fileno(scratch), ::fileno(stdout)) < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < parameterBytes)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const char pinDigits[] = "73591468";
    const std::string pin(pinDigits, 4 + data[1] % 5);
    const std::vector<std::string> secrets = secretsToCheck(pin, input);
    const int keepOpen = data[2] & 1;
    ScriptedCard card(data, size, parameterBytes);
    SimDevice device;
    device.insertCard(card);
    if (data[0] % 9 == 8) {
        // The recognition probe, and then the card object it chose on the remaining answers.
        AlmCardClass built = AlmCardClass::GPK2000;
        TAlmCCAnalyzerV3 analyzer([&built](AlmCardClass cardClass, ADevice* on, int keep) {
            built = cardClass;
            return createAlmCryptoCard(cardClass, on, keep);
        });
        ACryptoCard* chosen = nullptr;
        const int rc = analyzer.openCryptoCard(&chosen, &device, keepOpen);
        std::string location;
        std::string message;
        std::string desc;
        int errorNo = 0;
        if ((rc == 0) != (chosen == nullptr) ||
            (rc == 0 && analyzer.getLastError(location, errorNo, message, desc) == 0)) {
            std::fprintf(stderr, "openCryptoCard: result %d does not match its card object\n", rc);
            std::abort();
        }
        checkEntries(analyzer, secrets, "openCryptoCard");
        if (chosen != nullptr) {
            exercise(*chosen, built, pin, secrets);
            analyzer.closeCryptoCard(&chosen);
        }
        checkTrace(secrets);
        return 0;
    }
    const auto cardClass = static_cast<AlmCardClass>(data[0] % 9);
    ACryptoCard* object = nullptr;
    try {
        object = createAlmCryptoCard(cardClass, &device, keepOpen);
    } catch (...) {
        // A constructor that throws is the card classes' way to refuse.
        checkTrace(secrets);
        return 0;
    }
    exercise(*object, cardClass, pin, secrets);
    delete object;
    checkTrace(secrets);
    return 0;
}
