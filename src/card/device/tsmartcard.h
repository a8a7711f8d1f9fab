#pragma once

#include "adevice.h"
#include "tpxerror.h"

#include <string>

using std::string;

// One session with the card in one reader. The device belongs to the caller, who must keep it
// alive for the whole life of the session.
class TSmartCard : public virtual TPXError {
public:
    // Commands travel with a one-byte length, so this is the longest the reader can carry.
    static constexpr std::size_t maxCommandBytes = 255;

    // Throws TPXConstructorException for a null device or a keepOpen other than 0 or 1.
    TSmartCard(ADevice* device, int keepOpen);
    ~TSmartCard() override;

    int open();
    int close();
    int getATR(string& atr, int readFromCache);
    int sendAPDU(string& answer, string command);
    int getAnswerParts(string& data, string& returnCode, string answer);
    int sendAPDU(string& data, string& returnCode, string command);

private:
    int keepOpen;
    string atr;
    ADevice* device;
};
