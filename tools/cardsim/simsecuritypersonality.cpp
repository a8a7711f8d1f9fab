/*
 * Runs the security commands of a simulated card: process() ages the challenge, then handle()
 * dispatches through the instruction table. Where a code is presented, SimSecretCode::present()
 * decides, and outcomeOf() and codeStatus() turn its result into a status word. Signing depends on
 * a key reference that selectSigningKey() must have set since the last power-on. The handlers
 * check class, parameters and field presence before they touch a code or key, so a command refused
 * there costs no try.
 */
#include "simsecuritypersonality.h"

#include "simcard.h"
#include "simcrypto.h"
#include "simstatus.h"

namespace {
constexpr std::size_t kSha1Bytes = 20;

} // namespace

SimSecurityPersonality::CodeOutcome
SimSecurityPersonality::outcomeOf(SimSecretCode::Result result) {
    switch (result) {
    case SimSecretCode::Result::Verified:
        return CodeOutcome::Verified;
    case SimSecretCode::Result::Blocked:
        return CodeOutcome::Blocked;
    case SimSecretCode::Result::Wrong:
        break;
    }
    return CodeOutcome::Wrong;
}

SimSecurityPersonality::SimSecurityPersonality() {
    // The lambdas call virtual methods through this, so a derived class changes a command by
    // overriding its method, without another setHandler().
    setHandler(0x24, [this](SimCard& c, const SimApdu& a) { return changeReferenceData(c, a); });
    setHandler(0x84, [this](SimCard& c, const SimApdu& a) { return getChallenge(c, a); });
    setHandler(0x2A, [this](SimCard& c, const SimApdu& a) { return computeSignature(c, a); });
}

SimResponse SimSecurityPersonality::process(SimCard& card, const SimApdu& apdu) {
    // A challenge issued by command 1 is readable through challengeBefore() during command 2 and
    // gone in command 3, even when command 2 was refused.
    previousChallenge = std::move(challenge);
    challenge.clear();
    return handle(card, apdu);
}

void SimSecurityPersonality::powerOn(SimCard& card) {
    SimIsoPersonality::powerOn(card);
    challenge.clear();
    previousChallenge.clear();
    signingKey.reset();
}

SimResponse SimSecurityPersonality::handle(SimCard& card, const SimApdu& apdu) {
    return SimPersonality::process(card, apdu);
}

// The default ignores the use and the code; an override that reads the tries must expect a null
// code with Unknown.
std::uint16_t SimSecurityPersonality::codeStatus(CodeUse, CodeOutcome outcome,
                                                 const SimSecretCode*) const {
    switch (outcome) {
    case CodeOutcome::Verified:
        return simsw::ok;
    case CodeOutcome::Wrong:
        return simsw::verificationFailed;
    case CodeOutcome::Blocked:
        return simsw::codeBlocked;
    case CodeOutcome::Unknown:
        break;
    }
    return simsw::referenceNotFound;
}

SimResponse SimSecurityPersonality::verify(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x00)
        return sw(simsw::wrongP1P2);
    if (apdu.hasLe)
        return sw(simsw::wrongLength);
    const int number = codeNumber(apdu.p2);
    SimSecretCode* code = card.code(number);
    if (code == nullptr)
        return sw(codeStatus(CodeUse::Verify, CodeOutcome::Unknown, nullptr));
    CodeOutcome outcome = CodeOutcome::Wrong;
    // An empty field skips present(), so the query costs no try; blocked outranks an earlier
    // verification.
    if (apdu.data.empty()) {
        // No data: the card only tells the state of the code.
        outcome = code->blocked()             ? CodeOutcome::Blocked
                  : card.codeVerified(number) ? CodeOutcome::Verified
                                              : CodeOutcome::Wrong;
    } else {
        const SimSecretCode::Result result = code->present(apdu.data);
        if (result == SimSecretCode::Result::Verified)
            card.setCodeVerified(number);
        outcome = outcomeOf(result);
    }
    return sw(codeStatus(CodeUse::Verify, outcome, code));
}

SimResponse SimSecurityPersonality::changeReferenceData(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x00)
        return sw(simsw::wrongP1P2);
    if (apdu.hasLe || apdu.data.empty() || apdu.data.size() % 2 != 0)
        return sw(simsw::wrongLength);
    const int number = codeNumber(apdu.p2);
    SimSecretCode* code = card.code(number);
    if (code == nullptr)
        return sw(codeStatus(CodeUse::Change, CodeOutcome::Unknown, nullptr));
    // An 8-byte field gives bytes 0 to 3 as the old code and 4 to 7 as the new one. present()
    // accepts only an old code of the secret's own length, so a change keeps that length.
    const std::size_t half = apdu.data.size() / 2;
    const SimSecretCode::Result result = code->present(apdu.data.substr(0, half));
    if (result == SimSecretCode::Result::Verified) {
        code->setValue(apdu.data.substr(half));
        card.setCodeVerified(number);
    }
    return sw(codeStatus(CodeUse::Change, outcomeOf(result), code));
}

SimResponse SimSecurityPersonality::getChallenge(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1p2() != 0)
        return sw(simsw::wrongP1P2);
    if (!apdu.hasLe || !apdu.data.empty() || apdu.le > 255)
        return sw(simsw::wrongLength);
    challenge = card.randomBytes(static_cast<std::size_t>(apdu.le));
    return SimResponse::withData(challenge, simsw::ok);
}

bool SimSecurityPersonality::hasPrivateKey(SimCard& card, int reference) {
    SimFile* file = card.keyFileFor(reference);
    return file != nullptr && simcrypto::rsaPrivateKey(file->keys().at(reference)) != nullptr;
}

SimResponse SimSecurityPersonality::computeSignature(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x9E || apdu.p2 != 0x9A)
        return sw(simsw::wrongP1P2);
    if (apdu.data.empty() || !apdu.hasLe)
        return sw(simsw::wrongLength);
    if (!signingKey)
        return sw(simsw::conditionsNotSatisfied);
    // The selection is only a number, so the key file is looked up again for each signature.
    SimFile* file = card.keyFileFor(*signingKey);
    if (file == nullptr)
        return sw(simsw::referenceNotFound);
    // Access is settled before the key is parsed or the hash length checked, so a refused caller
    // gets the access status even with a hash of the wrong size.
    if (std::uint16_t access = card.checkAccess(*file, SimOperation::Use); access != simsw::ok)
        return sw(access);
    simcrypto::Key key = simcrypto::rsaPrivateKey(file->keys().at(*signingKey));
    if (!key)
        return sw(simsw::referenceNotFound);
    if (apdu.data.size() != kSha1Bytes)
        return sw(simsw::wrongData);
    // 256 stands for Le 00 and passes with any modulus; otherwise the match is exact: a 1024-bit
    // key takes 128, while 127 gives 6700.
    if (apdu.le != 256 && static_cast<std::size_t>(apdu.le) != simcrypto::modulusBytes(key.get()))
        return sw(simsw::wrongLength);
    return SimResponse::withData(simcrypto::signSha1(key.get(), apdu.data), simsw::ok);
}
