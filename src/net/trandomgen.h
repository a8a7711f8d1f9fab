#pragma once

#include "tpxerror.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

using std::string;

// Cryptographically strong random bytes from the kernel, handed out as upper-case hex text.
// Keeps no state between draws; failures go to the object's error list.
class TRandomGen : public virtual TPXError {
public:
    TRandomGen();
    ~TRandomGen() override;

    // buffer = hex text of len fresh random bytes; 1, or 0 with buffer empty and one error entry.
    int getRandom(string& buffer, int len);
};

// The system call behind every draw, with getrandom(2)'s signature. Tests swap it to make a
// draw fail, which the kernel itself never does; returns the previous one.
using RandomSource = ssize_t (*)(void* buf, std::size_t len, unsigned int flags);
RandomSource setRandomSource(RandomSource source);
