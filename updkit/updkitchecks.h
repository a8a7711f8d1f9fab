// The checks run before and during an update: the product file's version note, the clock
// comparison and the writable working directory.
#pragma once

#include <string>

// "65536" when the file carries a readable package note, else "".
std::string getInternalname(const char* path);
// The note's version "a.b.c.d" as "a,b,c,d"; "" when the note, its version or one of the four
// numbers (0 to 65535) is missing.
std::string getFileVersion(const char* path);
// 1 when the two timestamps (local time) lie less than 3600 seconds apart.
int compareTimestamps(std::string first, std::string second);
// 1 when a file can be created in the working directory; else 0, with a box unless silent.
int isCurrentDirWritable();
