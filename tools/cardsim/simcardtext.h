#pragma once

#include "simcard.h"

#include <memory>
#include <string>

// A card described in text, for fixtures that programs such as the reader bridge load. One
// statement per line, '#' starts a comment, hex data may contain blanks:
//
//   atr 3B 02 14 50
//   personality iso                          # the default; also gpk2000, gpk8000, gpk16000,
//                                            # m4.3, m4, m3
//   seed 42                                  # card random
//   code 1 tries=3 : 31 32 33 34 35 36 37 38   # tries=3 when left out
//   mf read=free
//   df 3F00/0100 update=never
//   ef 3F00/0100/0101 read=free update=code1 size=16 : 01 02 03 04
//   records 3F00/0100/0102 read=code1 : 0102 | 03 04 05
//   keys 3F00/3F11 use=code1 : 1 = 00112233445566778899AABBCCDDEEFF | 2 = 0011
//   keys 3F00/4000/4002 update=code0         # no keys yet
//   keys 3F00/4000/4002 : 0 = 3082... | r3 = 00 01 02   # r3: what READ RECORD 3 shows
//
// Access words: read, update, write, use; values free, never, code<N>. An ef with size=N is
// zero-filled to N bytes behind its data.
class SimCardText {
public:
    // Throws std::invalid_argument naming the line of the first mistake.
    static std::unique_ptr<SimCard> build(const std::string& text);
    static std::unique_ptr<SimCard> buildFromFile(const std::string& path);
    // The personality a fixture names; null for an unknown name. New personalities add their
    // names here.
    static std::unique_ptr<SimPersonality> personality(const std::string& name);
};
