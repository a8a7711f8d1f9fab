// Small helpers of the update library's own.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The current local time as "%Y%m%d%H%M%S" (14 digits).
std::string getLocalTimestamp();
// 1 when the text is exactly 14 decimal digits.
int isValidTimestamp(const std::string& timestamp);

// Numbers and their texts.
std::string randomDigitString(int count);
std::string randomHexString(int count);
std::string longToString(long value);
std::string ulongToString(unsigned long value);
long stringToLong(std::string text);
unsigned long stringToULong(std::string text, int base);
std::string byteToHex(int value);
std::string wordToHex(int value);
int isTrue(std::string text);
std::string checkDigit(std::string digits);

// Decimal amounts: "12345" with "." is "123.45" and back.
std::string insertDecimalPoint(std::string digits, std::string separator);
std::string centsToString(long value, std::string separator);
int decimalToDigits(std::string& out, std::string text, std::string separator);
int decimalToLong(long* out, std::string text, std::string separator);
int decimalToInt(int* out, std::string text, std::string separator);

// Texts and lists.
int lstrip(std::string& text, char c);
std::string stripCopy(std::string text);
int removeLastChar(std::string* text);
int eraseEmptyStrings(std::vector<std::string>& list);
// map2 gets, for each pair (a, b) of keyMap, b = map1[a] (reverse: a = map1[b]); entries
// already in map2 stay. A key missing in map1 empties map2 and gives 0.
int map1ToMap2(std::map<std::string, std::string> map1, std::map<std::string, std::string> keyMap,
               std::map<std::string, std::string>* map2, int reverse);

// Files, dates and the user.
long getFileSize(std::string path);
long getFileSize(std::FILE* file);
std::string getHTTPDate();
std::string getUserName();

// Paths in the backslash form of stored texts.
std::string pathSeparator();
int normalizePathSeparators(std::string& path);
std::string withTrailingSeparator(std::string path);
int splitWindowsPath(std::vector<std::string>* parts, std::string path);
std::string toSafeFileName(std::string name);

// A dump of the bytes to standard output, as text and as hex, 16 to a line; nothing when level
// is 100 or more.
void printDump(const unsigned char* data, unsigned length, int level);
// The system's text for the calling thread's last error code (errno) and the code,
// "text (0xNN)"; an empty buffer when it does not fit into size bytes.
char* getLastErrorText(char* buffer, int size);
// The short name of a version number of the Windows family ("win95" ... "winxp"); "" and 0 for
// other numbers.
int windowsVersionName(std::string& name, int version);
