// Feeds arbitrary text to the TLV reader and the single-element search.
#include "pxtoolbox.h"

#include <cstddef>
#include <cstdint>

// Takes the reader's options from two bytes and the text from the rest; both searches run whether
// or not the reading succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int numLenBytes = 1 + data[0] % 3;
    // A second byte of 5 sets strict and the tag list but leaves valuesAreHex 0.
    const int strict = data[1] & 1;
    const int valuesAreHex = (data[1] >> 1) & 1;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::map<std::string, std::string> result;
    std::list<std::string> tags;
    if (data[1] & 4)
        tags = {"01", "9F"};
    if (tlvStructToMap(text, result, tags, valuesAreHex, 1, numLenBytes, strict) == 1 &&
        valuesAreHex == 0) {
        std::string back;
        mapToTLVStruct(result, back, {}, 0, 1, numLenBytes);
    }
    // With size 2 the text is empty, and substr(0, 2) gives an empty tag.
    findTLVValue(text.substr(0, 2), text);
    findTLVValue("9C", binToHex(text));
    return 0;
}
