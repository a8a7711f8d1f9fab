#pragma once

#include "treaderstate.h"

#include <winscard.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Holds the PC/SC context and is the only class that calls pcsc-lite. Results are pcsc-lite's
// codes (0 is success). Binary data travels as hex text.
class TResourceManager {
public:
    // A command or control input travels with a one-byte length on the original interface;
    // longer input is refused rather than sent with a wrapped length. So is an empty command.
    static constexpr std::size_t maxCommandLength = 255;
    static constexpr std::size_t receiveBufferSize = 1024;

    TResourceManager();
    TResourceManager(const TResourceManager&) = delete;
    TResourceManager& operator=(const TResourceManager&) = delete;
    ~TResourceManager();

    LONG establishContext();
    LONG listReaders();
    std::vector<std::string> getReaderList();
    bool hasContext();
    LONG releaseContext();

    LONG connect(SCARDHANDLE* card, std::string readerName);
    LONG disconnect(SCARDHANDLE card, unsigned long disposition);
    LONG transmit(SCARDHANDLE card, std::string command, std::string& answer);
    LONG transmit(SCARDHANDLE card, const unsigned char* bytes, std::size_t length,
                  std::string& answer);
    LONG control(SCARDHANDLE card, unsigned long controlCode, std::string command,
                 std::string& answer);
    LONG control(SCARDHANDLE card, unsigned long controlCode, const unsigned char* bytes,
                 std::size_t length, std::string& answer);
    LONG getStatusChange(TReaderState& state, std::string readerName, unsigned long timeout,
                         unsigned long currentState);

private:
    SCARDCONTEXT context = 0;
    std::vector<std::string> readerList;
    DWORD preferredProtocols;
    DWORD shareMode;
    // The protocol each connect negotiated, by card handle: devices of one manager may sit on
    // readers that negotiated different protocols.
    std::map<SCARDHANDLE, DWORD> activeProtocols;
};
