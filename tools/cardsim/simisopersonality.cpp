/*
 * Answers the class 00 commands from the card's file tree, secret codes and response buffer.
 * SELECT sets the current file, which the read and write commands then work on without naming it.
 * SELECT may also offer a file control template, which GET RESPONSE hands out in one or more
 * pieces. The file commands check class, parameters and lengths first, then the current EF, its
 * type, its access condition and the range, and the first failure decides the status word.
 */
#include "simisopersonality.h"

#include "simcard.h"
#include "simstatus.h"

#include <algorithm>

// The lambdas call virtual methods when a command arrives, so an override in a derived card is
// reached without registering it again. They hold this, so the table only serves the object that
// built it.
SimIsoPersonality::SimIsoPersonality() {
    setHandler(0xA4, [this](SimCard& c, const SimApdu& a) { return select(c, a); });
    setHandler(0xB0, [this](SimCard& c, const SimApdu& a) { return readBinary(c, a); });
    setHandler(0xB2, [this](SimCard& c, const SimApdu& a) { return readRecord(c, a); });
    setHandler(0xD6, [this](SimCard& c, const SimApdu& a) { return updateBinary(c, a); });
    setHandler(0xD0, [this](SimCard& c, const SimApdu& a) { return writeBinary(c, a); });
    setHandler(0x20, [this](SimCard& c, const SimApdu& a) { return verify(c, a); });
    setHandler(0xC0, [this](SimCard& c, const SimApdu& a) { return getResponse(c, a); });
}

// Needs a current DF, since df is used without a null test. For P1 00 the order decides which file
// wins when FIDs repeat: the MF, the current DF itself, its children, the parent, then the
// parent's children. At the top of the tree there is no parent and the search ends with null.
SimFile* SimIsoPersonality::findForSelect(SimCard& card, std::uint8_t p1, std::uint16_t fid) const {
    SimFile* df = card.currentDf();
    switch (p1) {
    case 0x00: {
        if (fid == card.mf().fid())
            return &card.mf();
        if (fid == df->fid())
            return df;
        if (SimFile* f = df->child(fid))
            return f;
        SimFile* parent = df->parent();
        if (parent == nullptr)
            return nullptr;
        return parent->fid() == fid ? parent : parent->child(fid);
    }
    case 0x01: {
        SimFile* f = df->child(fid);
        return f != nullptr && f->type() == SimFile::Type::DF ? f : nullptr;
    }
    case 0x02: {
        SimFile* f = df->child(fid);
        return f != nullptr && !f->isDedicated() ? f : nullptr;
    }
    default:
        return nullptr;
    }
}

// The template has 7 bytes of content, or 11 with the size object, so it starts with 62 07 or 62
// 0B and one length byte is enough. A transparent file of 300 bytes adds 80 02 01 2C.
std::string SimIsoPersonality::fileControl(const SimFile& file) const {
    std::uint8_t descriptor = 0x38;
    switch (file.type()) {
    case SimFile::Type::MF:
    case SimFile::Type::DF:
        descriptor = 0x38;
        break;
    case SimFile::Type::Transparent:
        descriptor = 0x01;
        break;
    case SimFile::Type::Record:
        descriptor = 0x04;
        break;
    case SimFile::Type::Key:
        descriptor = 0x11;
        break;
    }
    std::string inner{'\x82',
                      '\x01',
                      static_cast<char>(descriptor),
                      '\x83',
                      '\x02',
                      static_cast<char>(file.fid() >> 8),
                      static_cast<char>(file.fid() & 0xFF)};
    if (file.type() == SimFile::Type::Transparent) {
        const std::size_t size = file.body().size();
        inner +=
            {'\x80', '\x02', static_cast<char>(size >> 8 & 0xFF), static_cast<char>(size & 0xFF)};
    }
    return std::string{'\x62', static_cast<char>(inner.size())} + inner;
}

SimResponse SimIsoPersonality::select(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 > 0x02 || (apdu.p2 != 0x00 && apdu.p2 != 0x04 && apdu.p2 != 0x0C))
        return sw(simsw::wrongP1P2);
    if (apdu.data.size() != 2 || apdu.hasLe)
        return sw(simsw::wrongLength);
    // The casts to unsigned keep bytes from 80 up from being sign-extended into the other half.
    // Data 3F 00 gives FID 3F00.
    const auto fid = static_cast<std::uint16_t>(static_cast<std::uint8_t>(apdu.data[0]) << 8 |
                                                static_cast<std::uint8_t>(apdu.data[1]));
    SimFile* file = findForSelect(card, apdu.p1, fid);
    if (file == nullptr)
        return sw(simsw::fileNotFound);
    // Reached only after a successful search, so a failed SELECT leaves the current file as it
    // was. The selection changes even when P2 0C asks for no file control data.
    card.makeCurrent(*file);
    if (apdu.p2 == 0x0C)
        return sw(simsw::ok);
    // offerResponse both keeps the template for GET RESPONSE and returns the status word that
    // announces it.
    return sw(card.offerResponse(fileControl(*file)));
}

SimResponse SimIsoPersonality::readBinary(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    // The offset has only 15 bits. In ISO 7816-4 the top bit of P1 marks a short file identifier,
    // a form refused here.
    if (apdu.p1 & 0x80)
        return sw(simsw::wrongP1P2);
    if (!apdu.hasLe || !apdu.data.empty())
        return sw(simsw::wrongLength);
    SimFile* ef = card.currentEf();
    if (ef == nullptr)
        return sw(simsw::commandNotAllowed);
    if (ef->type() != SimFile::Type::Transparent)
        return sw(simsw::incompatibleFile);
    if (std::uint16_t access = card.checkAccess(*ef, SimOperation::Read); access != simsw::ok)
        return sw(access);
    // P1-P2 count units, not bytes: with a dataUnit of 4, 00 10 means byte 64.
    const std::size_t offset = static_cast<std::size_t>(apdu.p1p2()) * dataUnit();
    const std::string& body = ef->body();
    // An offset equal to the size passes and reads zero bytes. A larger one must stop here, or the
    // subtraction below would wrap around.
    if (offset > body.size())
        return sw(simsw::offsetOutside);
    const std::size_t available = body.size() - offset;
    // Le 00 asks for whatever is there, up to 256 bytes; an explicit Le beyond the end gets
    // the rest with 6282.
    const bool maximum = apdu.le == 256;
    // With 100 bytes in the file, offset 90 and Le 20, count is 10 and the status is endReached.
    // Le 00 returns the same 10 bytes with ok.
    const std::size_t count = std::min<std::size_t>(available, apdu.le);
    const std::uint16_t status =
        !maximum && count < static_cast<std::size_t>(apdu.le) ? simsw::endReached : simsw::ok;
    return SimResponse::withData(body.substr(offset, count), status);
}

SimResponse SimIsoPersonality::readRecord(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    // Only "record number in P1" of the current EF.
    if (apdu.p2 != 0x04 || apdu.p1 == 0)
        return sw(simsw::wrongP1P2);
    if (!apdu.hasLe || !apdu.data.empty())
        return sw(simsw::wrongLength);
    SimFile* ef = card.currentEf();
    if (ef == nullptr)
        return sw(simsw::commandNotAllowed);
    // Key files are readable too, since their records can show public data such as the public key
    // that the M4 card puts there.
    if (ef->type() != SimFile::Type::Record && ef->type() != SimFile::Type::Key)
        return sw(simsw::incompatibleFile);
    if (std::uint16_t access = card.checkAccess(*ef, SimOperation::Read); access != simsw::ok)
        return sw(access);
    const auto& records = ef->records();
    if (apdu.p1 > records.size())
        return sw(simsw::recordNotFound);
    // Records count from 1. P1 0 was refused above, so the index cannot fall below zero.
    const std::string& record = records[apdu.p1 - 1];
    // For a 20-byte record, Le 00 or 20 returns it whole with ok, Le 32 returns it whole with
    // endReached, and Le 8 returns the first 8 bytes with ok.
    if (apdu.le == 256 || static_cast<std::size_t>(apdu.le) == record.size())
        return SimResponse::withData(record, simsw::ok);
    if (static_cast<std::size_t>(apdu.le) > record.size())
        return SimResponse::withData(record, simsw::endReached);
    return SimResponse::withData(record.substr(0, apdu.le), simsw::ok);
}

SimResponse SimIsoPersonality::updateBinary(SimCard& card, const SimApdu& apdu) {
    return writeTransparent(card, apdu, SimOperation::Update, BinaryWrite::Replace);
}

SimResponse SimIsoPersonality::writeBinary(SimCard& card, const SimApdu& apdu) {
    return writeTransparent(card, apdu, SimOperation::Write, BinaryWrite::Or);
}

// Shared by UPDATE and WRITE BINARY, which differ in the access condition they ask for and in how
// bytes are combined. Every check comes before the first byte is stored, so a refused command
// leaves the file unchanged.
SimResponse SimIsoPersonality::writeTransparent(SimCard& card, const SimApdu& apdu, SimOperation op,
                                                BinaryWrite mode) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 & 0x80)
        return sw(simsw::wrongP1P2);
    if (apdu.data.empty() || apdu.hasLe)
        return sw(simsw::wrongLength);
    SimFile* ef = card.currentEf();
    if (ef == nullptr)
        return sw(simsw::commandNotAllowed);
    if (ef->type() != SimFile::Type::Transparent)
        return sw(simsw::incompatibleFile);
    if (std::uint16_t access = card.checkAccess(*ef, op); access != simsw::ok)
        return sw(access);
    const std::size_t offset = static_cast<std::size_t>(apdu.p1p2()) * dataUnit();
    std::string& body = ef->body();
    if (offset > body.size())
        return sw(simsw::offsetOutside);
    // The file never grows. Comparing with the space left is sound because offset is already known
    // not to exceed the size.
    if (apdu.data.size() > body.size() - offset)
        return sw(simsw::notEnoughSpace);
    for (std::size_t i = 0; i < apdu.data.size(); ++i) {
        // WRITE BINARY of a one-time-programmable file can only set bits.
        body[offset + i] = mode == BinaryWrite::Replace
                               ? apdu.data[i]
                               : static_cast<char>(body[offset + i] | apdu.data[i]);
    }
    return sw(simsw::ok);
}

// The code is looked up before the data is examined, so an unknown number gets referenceNotFound
// even for an empty status query. Only non-empty data reaches present() and counts as a
// presentation.
SimResponse SimIsoPersonality::verify(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0x00)
        return sw(simsw::wrongP1P2);
    if (apdu.hasLe)
        return sw(simsw::wrongLength);
    const int number = codeNumber(apdu.p2);
    SimSecretCode* code = card.code(number);
    if (code == nullptr)
        return sw(simsw::referenceNotFound);
    if (apdu.data.empty()) {
        // No data: the card only tells the state of the code.
        if (code->blocked())
            return sw(simsw::codeBlocked);
        // A code that is not yet verified reports its remaining tries without a new presentation.
        return sw(card.codeVerified(number) ? simsw::ok : simsw::triesLeft(code->triesLeft()));
    }
    switch (code->present(apdu.data)) {
    case SimSecretCode::Result::Verified:
        card.setCodeVerified(number);
        return sw(simsw::ok);
    case SimSecretCode::Result::Wrong:
        // Read after present(), so the count reflects the attempt just made.
        return sw(simsw::triesLeft(code->triesLeft()));
    case SimSecretCode::Result::Blocked:
        break;
    }
    return sw(simsw::codeBlocked);
}

SimResponse SimIsoPersonality::getResponse(SimCard& card, const SimApdu& apdu) {
    if (apdu.cla != isoClass)
        return sw(simsw::claNotSupported);
    if (apdu.p1 != 0 || apdu.p2 != 0)
        return sw(simsw::wrongP1P2);
    if (!apdu.hasLe || !apdu.data.empty())
        return sw(simsw::wrongLength);
    // Taken only after the format checks, and kept as a copy because offerResponse is called again
    // below with all or part of these bytes.
    const std::string waiting = card.offeredBefore();
    if (waiting.empty())
        return sw(simsw::conditionsNotSatisfied);
    const bool maximum = apdu.le == 256;
    const std::size_t wanted = static_cast<std::size_t>(apdu.le);
    if (!maximum && wanted > waiting.size()) {
        // T=0 manner: tell the exact length and keep the bytes for the next try.
        card.offerResponse(waiting);
        return sw(simsw::exactLength(static_cast<int>(waiting.size())));
    }
    const std::size_t count = std::min(wanted, waiting.size());
    // The tail is offered again and the resulting status goes out with this piece. With 300 bytes
    // waiting and Le 00, 256 are sent now and 44 stay for the next GET RESPONSE.
    const std::uint16_t rest = card.offerResponse(waiting.substr(count));
    return SimResponse::withData(waiting.substr(0, count), rest);
}
