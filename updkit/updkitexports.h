// The update library's entry points, as its callers declare them.
#pragma once

#include <string>

extern "C" {
int checkVeskor(int silent, int internFlag, const char* productFile, const char** statusOut,
                const char** portalServerOut, const char** startPageOut);
int checkStampora(int silent, int internFlag, const char* productFile, const char** statusOut);
int getImage(int* lastId, std::string* imageUrl, int* seconds, std::string* data);
}
