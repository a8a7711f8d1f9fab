/*
 * Finds out which card is on a device and builds the matching card object. openCryptoCard opens a
 * probe, compares the whole ATR with the stored ones and, where one ATR covers several card
 * classes, lets readEFIssuer decide. closeProbe then ends the probe session and construct calls
 * the factory, in that order, because both sessions use the same device. Failures go through fail,
 * which writes the error entry and a trace line. cardIdentified is the state shared between the
 * calls: opening sets it, closing resets it.
 */
#include "talmccanalyzerv3.h"

#include "acryptocard.h"
#include "pxtrace.h"
#include "tiso7816card.h"
#include "tpxconstructorexception.h"

#include <memory>
#include <utility>

namespace {
const char kSource[] = "talmccanalyzerv3";
const std::string kLocation = std::string(kSource) + ":";
const std::string kOpen =
    kLocation + "openCryptoCard(ACryptoCard** ccard,ADevice* device, int keepOpen=0)";
const std::string kReadEFIssuer =
    kLocation + "readEFIssuer(string &issuerReference, TISO7816Card *scard)";

// The issuer reference of EF 0102: the issuer id's ASCII bytes as hex, then the card-type number.
const std::string kIssuerHex = "4445313038304436";
// The issuer part has 16 hex digits and the card-type number 8, so a full reference has 24 digits,
// which are the 12 bytes that readEFIssuer reads.
const std::string kStudentGPK16000Reference = kIssuerHex + "10010105";
const std::string kEmployeeGPK8000Reference = kIssuerHex + "10010003";
const std::string kEmployeeM4_3Reference = kIssuerHex + "10010004";
// What the older GPK8000 cards hold in front of their issuer value: eight ASCII digits.
const std::string kOlderGPK8000Prefix = "3034393439313038";

void trace(int line, const std::string& text) {
    pxTraceLine(kSource, line, text);
}
} // namespace

TAlmCCAnalyzerV3::TAlmCCAnalyzerV3() : TAlmCCAnalyzerV3(createAlmCryptoCard) {}

TAlmCCAnalyzerV3::TAlmCCAnalyzerV3(AlmCardFactory cardFactory)
    : factory(std::move(cardFactory)), atrGPK2000("3B27008065A202028237"),
      atrM3("3BE200FFC110315255C80133"), atrGPK8000("3BA70040188065A209010152"),
      atrGPK16000("3BA70040188065A209010352"), atrGPK8000Employee("3BA70040188065A208010152"),
      atrM4("3BE200FFC11031FE55C8029C"), atrM4_3("3BF2180002C10A31FE58C80874") {
    paramList = {0, 1};
    trace(__LINE__, "*** End: Constructor TAlmCCAnalyzerV3 ***");
}

TAlmCCAnalyzerV3::~TAlmCCAnalyzerV3() {
    trace(__LINE__, "*** End: Destructor TAlmCCAnalyzerV3 ***");
}

// The line comes from the caller because __LINE__ in here would give the same place for every
// error. desc goes into the error entry only and is not traced.
void TAlmCCAnalyzerV3::fail(int line, const std::string& location, int errorNo,
                            const std::string& message, const std::string& desc) {
    setLastError(location, errorNo, message, desc);
    trace(line, location + ": " + message);
}

// Gives 1 after a successful open, 0 when the last open ended before a class was chosen, and -1
// before the first open, after closeCryptoCard or when the chosen class could not be built.
int TAlmCCAnalyzerV3::getCardIdentified() {
    return cardIdentified;
}

// ccard itself must not be null, since it is dereferenced unchecked. An already empty *ccard only
// gives a warning and still counts as success, so closing twice does no harm.
int TAlmCCAnalyzerV3::closeCryptoCard(ACryptoCard** ccard) {
    cardIdentified = -1;
    if (*ccard == nullptr) {
        trace(__LINE__, "WARNING : TAlmCCAnalyzerV3.closeCryptoCard : CryptoCard already closed "
                        "or deleted in another way!");
        return 1;
    }
    delete *ccard;
    *ccard = nullptr;
    return 1;
}

// The probe is deleted whatever close returned, so callers must not use it afterwards, even when
// this returns 0.
int TAlmCCAnalyzerV3::closeProbe(std::unique_ptr<TISO7816Card>& probe, int closeErrorNo) {
    const int closed = probe->close();
    // Gone before the card object exists, so nothing of the probe's session outlives it.
    probe.reset();
    if (closed == 1 || closeErrorNo == 0)
        return 1;
    fail(__LINE__, kOpen, closeErrorNo, "scard->close failed");
    return 0;
}

// cardIdentified becomes 1 before the factory runs, which lets the tail of openCryptoCard tell a
// failed construction (-1) from an unrecognised card (0). No exception from the factory leaves
// this method. A factory that returns null gives 0 without an error entry.
int TAlmCCAnalyzerV3::construct(ACryptoCard** ccard, AlmCardClass cardClass, ADevice* device,
                                int keepOpen, int constructorErrorNo, int otherErrorNo) {
    const std::string className = almCardClassName(cardClass);
    cardIdentified = 1;
    try {
        *ccard = factory(cardClass, device, keepOpen);
        return *ccard != nullptr ? 1 : 0;
    } catch (TPXConstructorException e) {
        std::string text;
        e.getMessage(text);
        fail(__LINE__, kOpen, constructorErrorNo,
             "TPXConstructorException while trying to create instance of " + className, text);
    } catch (...) {
        fail(__LINE__, kOpen, otherErrorNo,
             "unknown exception while trying to create instance of " + className);
    }
    return 0;
}

int TAlmCCAnalyzerV3::openCryptoCard(ACryptoCard** ccard, ADevice* device, int keepOpen) {
    *ccard = nullptr;
    // Set before the probe is built, so if that throws, the caller finds *ccard null and
    // cardIdentified at 0.
    cardIdentified = 0;
    // A probe that cannot be built (no device, a wrong keepOpen) throws to the caller.
    auto probe = std::make_unique<TISO7816Card>(device, keepOpen);
    int result = 0;

    // One pass; every `break` goes to the tail.
    do {
        if (probe->open() != 1) {
            fail(__LINE__, kOpen, 0, "Card->open()failed for given device");
            break;
        }
        // The ATR is kept in a member and traced before the result is checked, so the trace also
        // shows what a failed read delivered.
        const int atrRead = probe->getATR(atr, 1);
        trace(__LINE__, "ATR :" + atr);
        if (atrRead != 1) {
            fail(__LINE__, kOpen, 1, "scard->getATR failed");
            break;
        }
        trace(__LINE__, "ALMCRYPTOCARDV1");

        if (atr == atrGPK2000) {
            // This card's close result has never counted.
            closeProbe(probe, 0);
            result = construct(ccard, AlmCardClass::GPK2000, device, keepOpen, 110, 111);
        } else if (atr == atrM3) {
            if (closeProbe(probe, 3) == 1)
                result = construct(ccard, AlmCardClass::M3, device, keepOpen, 112, 113);
        } else if (atr == atrGPK8000) {
            if (closeProbe(probe, 3) == 1)
                result = construct(ccard, AlmCardClass::GPK8000V1, device, keepOpen, 114, 120);
        } else if (atr == atrGPK16000) {
            // This ATR is shared by older GPK8000 cards and student GPK16000 cards. The reference
            // has to be read while the probe is still open, so it comes before closeProbe.
            std::string reference;
            if (readEFIssuer(reference, probe.get()) != 1) {
                fail(__LINE__, kOpen, 125, "readEFIssuer failed");
                break;
            }
            // A reference shorter than the 16-digit prefix gets its own number, 126, instead of
            // ending as an unsupported card with 100.
            if (reference.size() < kOlderGPK8000Prefix.size()) {
                fail(__LINE__, kOpen, 126, "readEFIssuer failed");
                break;
            }
            if (closeProbe(probe, 4) != 1)
                break;
            cardIdentified = 1;
            if (reference.compare(0, kOlderGPK8000Prefix.size(), kOlderGPK8000Prefix) == 0) {
                result = construct(ccard, AlmCardClass::GPK8000V1, device, keepOpen, 114, 99);
            } else if (reference.substr(0, kStudentGPK16000Reference.size()) ==
                       kStudentGPK16000Reference) {
                result = construct(ccard, AlmCardClass::StudGPK16000, device, keepOpen, 114, 99);
            } else {
                // Takes back the 1 set above, so the tail leaves 0 (not recognised) instead of
                // turning it into -1.
                cardIdentified = 0;
                fail(__LINE__, kOpen, 100, "Card not supported");
            }
        } else if (atr == atrGPK8000Employee) {
            std::string reference;
            if (readEFIssuer(reference, probe.get()) != 1) {
                fail(__LINE__, kOpen, 125, "Card not supported");
                break;
            }
            if (closeProbe(probe, 4) != 1)
                break;
            // Only the exact 24 digits select the employee class. Any other reference that could
            // be read falls back to GPK8000V1, unlike the GPK16000 branch, which refuses unknown
            // references.
            if (reference == kEmployeeGPK8000Reference)
                result = construct(ccard, AlmCardClass::EmployeeV1, device, keepOpen, 130, 135);
            else
                result = construct(ccard, AlmCardClass::GPK8000V1, device, keepOpen, 140, 145);
        } else if (atr == atrM4) {
            if (closeProbe(probe, 3) == 1)
                result = construct(ccard, AlmCardClass::StudentM4, device, keepOpen, 150, 160);
        } else if (atr == atrM4_3) {
            std::string reference;
            if (readEFIssuer(reference, probe.get()) != 1) {
                fail(__LINE__, kOpen, 125, "Card not supported");
                break;
            }
            if (closeProbe(probe, 4) != 1)
                break;
            // The same pattern as for the GPK8000 employee card: an exact match gives the employee
            // class, every other readable reference the student class.
            if (reference == kEmployeeM4_3Reference)
                result = construct(ccard, AlmCardClass::EmployeeM4_3, device, keepOpen, 130, 135);
            else
                result = construct(ccard, AlmCardClass::StudentM4_3, device, keepOpen, 114, 99);
        } else {
            fail(__LINE__, kOpen, 100, "Card not supported");
        }
    } while (false);

    // All failures meet here, so the caller never gets both a 0 and an object. For example, a
    // constructor that throws leaves cardIdentified at 1, which becomes -1 here, while an unknown
    // ATR stays at 0.
    if (result == 0) {
        if (cardIdentified != 0)
            cardIdentified = -1;
        delete *ccard;
        *ccard = nullptr;
    }
    // Does nothing if closeProbe has already deleted the probe; after an early break it is deleted
    // here.
    probe.reset();
    trace(__LINE__, "CardIdentified: " + std::to_string(cardIdentified));
    return result;
}

// Works on the caller's session and neither opens nor closes it. The selections go from MF to DF
// 0100 to EF 0102, and the chain stops at the first failure, whose number (1, 10, 15, 20 or 30)
// tells the step. On failure issuerReference is empty.
int TAlmCCAnalyzerV3::readEFIssuer(std::string& issuerReference, TISO7816Card* scard) {
    issuerReference.clear();
    int result = 0;
    std::string value;
    if (scard == nullptr)
        fail(__LINE__, kReadEFIssuer, 1, "scard is a NULL-Pointer");
    else if (scard->select("3F00", 0, 0) != 1)
        fail(__LINE__, kReadEFIssuer, 10, "scard->select MF failed");
    else if (scard->select("0100", 1, 0) != 1)
        fail(__LINE__, kReadEFIssuer, 15, "scard->select DF 0100 failed");
    else if (scard->select("0102", 2, 0) != 1)
        fail(__LINE__, kReadEFIssuer, 20, "scard->select EF 0102 failed");
    else if (scard->readBinary(value, 12, 0, 0) != 1)
        fail(__LINE__, kReadEFIssuer, 30, "EF0102 readBinary failed");
    else
        result = 1;
    if (result == 0)
        value.clear();
    trace(__LINE__, "ok: " + std::to_string(result));
    trace(__LINE__, "issuerReference: " + value);
    issuerReference = value;
    return result;
}
