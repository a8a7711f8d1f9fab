#pragma once

#include "tsmartcard.h"

#include <string>

using std::string;

// The interindustry commands on top of the card session. Command sets of particular cards
// derive from it and override the virtual operations where their cards differ.
class TISO7816Card : public TSmartCard {
public:
    // UPDATE and WRITE BINARY carry their data in one command of at most 255 bytes.
    static constexpr int maxWriteBytes = 250;

    // Throws TPXConstructorException as the card session does.
    TISO7816Card(ADevice* device, int keepOpen);

    virtual int select(string file, int type, int response);
    virtual int getResponse(string& response, int length);
    virtual int readRecord(string& readResult, int recNo, int size);
    virtual int updateBinary(string buffer, int offset);
    virtual int writeBinary(string buffer, int offset);
    virtual int verifyCode(int codeNr, string code);

    int readBinary(string& readResult, int size, int offset, int secMes);

private:
    int writeData(const string& ins, const string& signature, const string& oddMessage,
                  string buffer, int offset);
};
