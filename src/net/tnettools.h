#pragma once

#include "tconnection.h"
#include "tprotocolanalyzer.h"
#include "tpxerror.h"

#include <cstddef>
#include <string>

// The loop with which every answer is read: blocks from a connection until a protocol analyzer
// reports a wanted state. Holds no state between calls but its size bound; its error list
// receives the loop's entries, the connection's own failures stay in the connection's list.
class TNetTools : public virtual TPXError {
public:
    // A message that grows beyond this without reaching the wanted state is refused.
    static constexpr std::size_t maxMessageSize = std::size_t{64} << 20;

    // A reader whose messages carry more (a whole file in one reply) sets its own bound.
    void setMessageLimit(std::size_t limit) { messageLimit = limit; }

    // 1 when the analyzer reported a state with a bit of wantedState; state holds the last
    // reported state either way. timeoutMs bounds each wait for data (0: no bound). Once the
    // head announces a length, the buffer gets room for the whole message; that move and each
    // growth before it wipe the storage the buffer leaves.
    virtual int readUntilStateIs(int wantedState, TProtocolAnalyzer* analyzer, TConnection* conn,
                                 std::string& buffer, int& state, int clearBuffer, int timeoutMs);

private:
    std::size_t messageLimit = maxMessageSize;
};
