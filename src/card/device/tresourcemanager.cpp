/*
 * Talks to card readers through pcsc-lite. establishContext obtains the context that listing,
 * connecting and status queries pass on, so it has to succeed before them. connect notes the
 * negotiated protocol under the card handle, transmit looks it up there, and disconnect or
 * releaseContext drops it. The hex-text forms of transmit and control convert to bytes and hand
 * over to the byte forms, which turn the answer back into hex.
 */
#include "tresourcemanager.h"

#include "pxtoolbox.h"
#include "twipeguard.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

// pcsc-lite has neither the Windows raw-protocol bit nor a "default" protocol, so both the usual
// offer and the one that GemPC413 readers get come down to T=0 or T=1. The switch stays so that
// the two can part again.
constexpr DWORD usualProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
constexpr DWORD gemPC413Protocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

// The upper 16 bits of an event state count the reader's events; only the lower ones are state.
constexpr DWORD stateBits = 0xFFFF;

std::string bytesToHex(const unsigned char* bytes, std::size_t length) {
    return binToHex(std::string(reinterpret_cast<const char*>(bytes), length));
}

} // namespace

TResourceManager::TResourceManager()
    : preferredProtocols(usualProtocols), shareMode(SCARD_SHARE_SHARED) {}

TResourceManager::~TResourceManager() {
    if (hasContext())
        releaseContext();
}

LONG TResourceManager::establishContext() {
    SCARDCONTEXT established = 0;
    LONG code = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &established);
    if (code != SCARD_S_SUCCESS)
        return code;
    // Stored only on success, so a failed attempt leaves the member as it was. The code returned
    // afterwards is that of the reader listing: it can report an error while the context is held,
    // and hasContext tells the two apart.
    context = established;
    return listReaders();
}

// Asks twice: the first call yields the needed length, the second fills the buffer. The cached
// list is replaced by what the second call gives and is left empty when that call fails.
LONG TResourceManager::listReaders() {
    DWORD length = 0;
    LONG code = SCardListReaders(context, nullptr, nullptr, &length);
    std::vector<char> buffer;
    try {
        // The spare byte keeps buffer[0] readable and a NUL at the end even when the reported
        // length is 0.
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return code;
    }
    code = SCardListReaders(context, nullptr, buffer.data(), &length);
    readerList.clear();
    if (code == SCARD_S_SUCCESS && length > 1 && buffer[0] != '\0') {
        // Never past the buffer, even if the multi-string lacks its closing NUL.
        const std::size_t end = std::min<std::size_t>(length, buffer.size() - 1);
        std::size_t pos = 0;
        // Names follow each other, each closed by a NUL, and an empty name ends the list. For A,
        // NUL, BC, NUL, NUL the length is 6: pos runs 0, 2, 5, yields A and BC, and stops at the
        // last NUL.
        while (pos < end && buffer[pos] != '\0') {
            const std::size_t nameLength = strnlen(buffer.data() + pos, end - pos);
            readerList.emplace_back(buffer.data() + pos, nameLength);
            pos += nameLength + 1;
        }
    }
    return code;
}

std::vector<std::string> TResourceManager::getReaderList() {
    return readerList;
}

bool TResourceManager::hasContext() {
    return context != 0;
}

LONG TResourceManager::releaseContext() {
    LONG code = SCardReleaseContext(context);
    // Forgotten whatever the code says, so the destructor does not release it again. The card
    // handles belonged to this context, hence their protocols go too.
    context = 0;
    activeProtocols.clear();
    return code;
}

LONG TResourceManager::connect(SCARDHANDLE* card, std::string readerName) {
    if (readerName.find("GemPC413") != std::string::npos)
        preferredProtocols = gemPC413Protocols;
    DWORD protocol = SCARD_PROTOCOL_UNDEFINED;
    LONG code =
        SCardConnect(context, readerName.c_str(), shareMode, preferredProtocols, card, &protocol);
    if (code == SCARD_S_SUCCESS)
        activeProtocols[*card] = protocol;
    return code;
}

LONG TResourceManager::disconnect(SCARDHANDLE card, unsigned long disposition) {
    activeProtocols.erase(card);
    return SCardDisconnect(card, static_cast<DWORD>(disposition));
}

// Commands carry codes and keys, answers what a card decrypted: the buffers here are wiped.
LONG TResourceManager::transmit(SCARDHANDLE card, std::string command, std::string& answer) {
    TWipeGuard wipeCommand(command);
    std::string bytes = hexToBin(command);
    TWipeGuard wipeBytes(bytes);
    return transmit(card, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    answer);
}

LONG TResourceManager::transmit(SCARDHANDLE card, const unsigned char* bytes, std::size_t length,
                                std::string& answer) {
    // An empty command is no command, and pcscd never answers one: the call would wait forever.
    if (length == 0 || length > maxCommandLength)
        return SCARD_E_INVALID_PARAMETER;
    // A handle without a recorded protocol is sent as undefined rather than guessed at.
    const auto found = activeProtocols.find(card);
    SCARD_IO_REQUEST sendPci;
    sendPci.dwProtocol = found == activeProtocols.end() ? SCARD_PROTOCOL_UNDEFINED : found->second;
    sendPci.cbPciLength = sizeof sendPci;

    std::array<unsigned char, receiveBufferSize + 1> buffer;
    TWipeGuard wipeBuffer(buffer.data(), buffer.size());
    DWORD receiveLength = receiveBufferSize;
    LONG code = SCardTransmit(card, &sendPci, bytes, static_cast<DWORD>(length), nullptr,
                              buffer.data(), &receiveLength);
    // Emptied only here: a command refused above for its length leaves the caller's answer
    // unchanged.
    answer = "";
    if (code != SCARD_S_SUCCESS)
        return code;
    if (receiveLength > receiveBufferSize)
        return SCARD_E_INSUFFICIENT_BUFFER;
    answer = bytesToHex(buffer.data(), receiveLength);
    return code;
}

LONG TResourceManager::control(SCARDHANDLE card, unsigned long controlCode, std::string command,
                               std::string& answer) {
    TWipeGuard wipeCommand(command);
    std::string bytes = hexToBin(command);
    TWipeGuard wipeBytes(bytes);
    return control(card, controlCode, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size(), answer);
}

LONG TResourceManager::control(SCARDHANDLE card, unsigned long controlCode,
                               const unsigned char* bytes, std::size_t length,
                               std::string& answer) {
    // Unlike transmit, empty input is let through, since a control code can stand alone.
    if (length > maxCommandLength)
        return SCARD_E_INVALID_PARAMETER;
    std::array<unsigned char, receiveBufferSize + 1> buffer;
    TWipeGuard wipeBuffer(buffer.data(), buffer.size());
    DWORD bytesReturned = 0;
    LONG code =
        SCardControl(card, static_cast<DWORD>(controlCode), bytes, static_cast<DWORD>(length),
                     buffer.data(), receiveBufferSize, &bytesReturned);
    answer = "";
    if (code != SCARD_S_SUCCESS)
        return code;
    if (bytesReturned > receiveBufferSize)
        return SCARD_E_INSUFFICIENT_BUFFER;
    answer = bytesToHex(buffer.data(), bytesReturned);
    return code;
}

LONG TResourceManager::getStatusChange(TReaderState& state, std::string readerName,
                                       unsigned long timeout, unsigned long currentState) {
    SCARD_READERSTATE readerState;
    // Fields that the call leaves untouched then read as zero, the ATR length among them.
    std::memset(&readerState, 0, sizeof readerState);
    readerState.szReader = readerName.c_str();
    readerState.dwCurrentState = static_cast<DWORD>(currentState);
    readerState.dwEventState = 0;
    // Blocks for up to timeout milliseconds until the reader's state differs from currentState; a
    // timeout comes back as an error code, so atr is emptied then.
    LONG code = SCardGetStatusChange(context, static_cast<DWORD>(timeout), &readerState, 1);
    state.readerName = readerName;
    // For 0x00030022 the mask leaves 0x0022, that is present and changed; the 3 above is the event
    // count.
    state.eventState = readerState.dwEventState & stateBits;
    if (code == SCARD_S_SUCCESS) {
        const std::size_t atrLength =
            std::min<std::size_t>(readerState.cbAtr, sizeof readerState.rgbAtr);
        state.atr = bytesToHex(readerState.rgbAtr, atrLength);
    } else {
        state.atr = "";
    }
    return code;
}
