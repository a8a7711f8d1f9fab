#pragma once

#include "simfile.h"
#include "simpersonality.h"

#include <cstdint>

// The interindustry commands of ISO 7816-4 with CLA 00: SELECT (A4), READ BINARY (B0),
// READ RECORD (B2), UPDATE BINARY (D6), WRITE BINARY (D0), VERIFY (20) and GET RESPONSE (C0).
// Card command sets derive from it, register their own instructions and override the hooks
// below where their cards differ (offset units, code numbering, the FCI).
class SimIsoPersonality : public SimPersonality {
public:
    SimIsoPersonality();

protected:
    virtual SimResponse select(SimCard& card, const SimApdu& apdu);
    virtual SimResponse readBinary(SimCard& card, const SimApdu& apdu);
    virtual SimResponse readRecord(SimCard& card, const SimApdu& apdu);
    virtual SimResponse updateBinary(SimCard& card, const SimApdu& apdu);
    virtual SimResponse writeBinary(SimCard& card, const SimApdu& apdu);
    virtual SimResponse verify(SimCard& card, const SimApdu& apdu);
    virtual SimResponse getResponse(SimCard& card, const SimApdu& apdu);

    // Bytes per offset unit of READ/UPDATE/WRITE BINARY.
    virtual int dataUnit() const { return 1; }
    // The secret code that VERIFY's P2 names: bit 8 only tells global from DF-specific.
    virtual int codeNumber(std::uint8_t p2) const { return p2 & 0x7F; }
    // What SELECT with P2 00 offers for GET RESPONSE: an FCP template (62) with the
    // descriptor (82), the FID (83) and, for transparent files, the size (80).
    virtual std::string fileControl(const SimFile& file) const;

    // Locates the file of a SELECT by FID: P1 00 any file near the current DF, 01 a child DF,
    // 02 an EF of the current DF. Null when there is none.
    SimFile* findForSelect(SimCard& card, std::uint8_t p1, std::uint16_t fid) const;

private:
    enum class BinaryWrite { Replace, Or };
    SimResponse writeTransparent(SimCard& card, const SimApdu& apdu, SimOperation op,
                                 BinaryWrite mode);
};
