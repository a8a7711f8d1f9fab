// Conversions between integers, hex text, byte strings, TLV records and maps, and small text
// helpers. Binary data crosses the layers as upper-case hex text, two digits per byte.
#pragma once

#include <QString>
#include <list>
#include <map>
#include <string>
#include <vector>

using std::string;

// Numbers and hex text
string intToString(int value);
int stringToInt(string s);
int hexToInt(string hex);
string intToHex(int value);
string intToHexPadded(int value, int numBytes);
string binToHex(string bytes);
string hexToBin(string hex);
string swapByteOrder(string hex);

// Text
string charToString(const char* s);
// The text with the five XML markup characters as entity references.
string escapeXml(const string& value);
QString escapeXml(const QString& text);
int strip(string& s);
string toUpper(string s);
string removeBlanks(string s);
string reverseString(string s);
int deleteTrailingBytes(string& hexString, const string byteToDelete);
#ifdef UPDKIT_BUILD
int deleteLeadingBytes(string& hexString, const string byteToDelete);
#endif
int split(string text, string separator, std::vector<string>& parts, int maxSplits);
void hexDump(string data, int level);

// String maps
void mapKeysToUpper(std::map<string, string> source, std::map<string, string>& target);
int haveSameKeys(std::map<string, string> a, std::map<string, string> b);
void printMap(std::map<string, string> m);
int getMissingKeys(const std::map<string, string>& m, const std::vector<string>& keys,
                   std::vector<string>& missingKeys, int ignoreCase);

// std::string <-> QString, both as Latin-1
string qstringToString(QString s);
QString stringToQString(string s);

// TLV records in hex text
int tlvStructToMap(string tlvString, std::map<string, string>& resultMap, std::list<string> tagList,
                   int valuesAreHex, int numTagBytes, int numLenBytes, int strict);
int mapToTLVStruct(std::map<string, string> dataMap, string& tlvString, std::list<string> tagList,
                   int convertValuesToHex, int numTagBytes, int numLenBytes);
string findTLVValue(string tag, string tlvData);
