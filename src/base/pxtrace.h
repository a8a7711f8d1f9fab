// Trace lines of the update library's build. The main build compiles them away.
#pragma once

#include <iostream>
#include <string>

inline void pxTraceLine(const char* source, int line, const std::string& text) {
    std::cout << source << "(" << line << "): " << text << "\n" << std::flush;
}

#ifdef UPDKIT_BUILD
#define PX_TRACE(source, text) pxTraceLine((source), __LINE__, (text))
#else
#define PX_TRACE(source, text)                                                                     \
    do {                                                                                           \
        (void)(source);                                                                            \
    } while (0)
#endif
