// Known answers come from the openssl command, run at test time on the same inputs, or from
// published test vectors; never from the functions under test.
#include "pxcrypto.h"
#include "pxtoolbox.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace fs = std::filesystem;

namespace {

// A private folder for the openssl command's files, removed afterwards.
class OpenSslOracle {
public:
    // mkdtemp overwrites the six X of the pattern in place, so it needs a writable string and not
    // a literal. When it fails the constructor throws, no object exists and the destructor has
    // nothing to remove.
    OpenSslOracle() {
        string pattern = (fs::temp_directory_path() / "pxcryptoXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~OpenSslOracle() {
        // The overload with an error code reports trouble through it and not by a file system
        // exception; an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A copy would name the same folder, and whichever object died first would delete the files
    // under the other.
    OpenSslOracle(const OpenSslOracle&) = delete;
    OpenSslOracle& operator=(const OpenSslOracle&) = delete;

    string path(const string& name) const { return (dir_ / name).string(); }

    // The stream is a temporary: it is flushed and closed at the end of the statement, so a
    // command started next finds the whole file.
    void write(const string& name, const string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // The stream-buffer iterators copy raw bytes without skipping blanks, which binary cipher text
    // needs. A file that cannot be opened reads as an empty string, so the comparison with it
    // fails later and not here.
    string read(const string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Standard output of the command; a test failure when it does not exit with 0.
    static string run(const string& command) {
        // popen hands the command to a shell, which is why callers may add redirections such as
        // 2>/dev/null. Only standard output comes back through the pipe.
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            // The ASSERT macros return without a value and so cannot stand in a function that
            // returns a string; the failure is recorded and an empty string goes back.
            ADD_FAILURE() << "popen failed: " << command;
            return string();
        }
        string out;
        char buf[4096];
        std::size_t n;
        // The count from fread decides how much is appended, so zero bytes in the output are kept.
        // The loop ends when fread gives 0, at end of file or on an error.
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        // pclose waits for the command and returns its wait status, which is nonzero for a failing
        // exit code as well as for a signal. The expectation does not stop the test: the caller
        // still receives whatever was printed.
        int status = pclose(pipe);
        EXPECT_EQ(status, 0) << command;
        return out;
    }

    // `openssl enc` with padding off; key and IV as hex text.
    string enc(const string& cipher, const string& keyHex, const string& ivHex, const string& data,
               bool decrypt = false) const {
        // Input and output have fixed names in the oracle's folder, so each call overwrites the
        // files of the one before. With -nopad openssl takes only whole blocks and leaves padding
        // bytes visible after decryption. An empty ivHex drops the -iv option, as ECB has no
        // initial vector.
        write("enc.in", data);
        run("openssl enc -" + cipher + (decrypt ? " -d" : "") + " -nopad -K " + keyHex +
            (ivHex.empty() ? "" : " -iv " + ivHex) + " -in " + path("enc.in") + " -out " +
            path("enc.out"));
        return read("enc.out");
    }

    // With -A openssl writes the text without any line end, which can be compared directly with
    // encodeBase64; without it the result has the broken lines that encodeBase64Lines is compared
    // with.
    string base64(const string& data, bool oneLine) const {
        write("b64.in", data);
        return run(string("openssl base64") + (oneLine ? " -A" : "") + " -in " + path("b64.in"));
    }

    // Upper-case hex SHA-1 digest.
    string sha1Hex(const string& data) const {
        write("sha.in", data);
        // The -r layout puts the digest first and the file name after it, so the first 40
        // characters are the 20 digest bytes. openssl prints lower-case digits, hence toUpper.
        string line = run("openssl dgst -sha1 -r " + path("sha.in"));
        return toUpper(line.substr(0, 40));
    }

private:
    fs::path dir_;
};

// Bytes 0, 1, ..., 255, 0, 1, ... scrambled a little so that blocks differ.
string patternBytes(std::size_t n, unsigned seed = 1) {
    // The same n and seed give the same bytes, so a test can call this again instead of keeping a
    // copy. With seed 1 byte 0 is 101, byte 1 is 138 and byte 8 is 296 + 101 + 1 = 398, cut to
    // 142. The shifted term keeps the bytes from repeating after 256: byte 256 is 133, not 101
    // again.
    string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 37 + seed * 101 + (i >> 3)) & 0xFF);
    return s;
}

// Gives the functions under test lower-case digits where the expected text is upper-case, so both
// spellings of the input are covered. The cast to unsigned char is needed because tolower is
// undefined for negative values other than EOF.
string toLowerHex(string hex) {
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// ---------------------------------------------------------------------------------------------
// Base64

TEST(Base64, EncodeAndDecodeMatchOpenSsl) {
    OpenSslOracle oracle;
    struct Row {
        const char* name;
        string bytes;
    };
    const std::vector<Row> rows = {
        {"empty", ""},
        {"one byte, two padding characters", "a"},
        {"two bytes, one padding character", "ab"},
        {"three bytes, no padding", "abc"},
        {"binary with 00 and FF", string("\x00\xFF\x10\x80\x00", 5)},
        {"100 bytes", patternBytes(100)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const string expected = oracle.base64(row.bytes, true);
        // The old content shows that the result replaces what was in the string, which matters
        // most for the empty row: a function that returned early without clearing it would fail
        // here.
        string text = "stale";
        EXPECT_EQ(encodeBase64(text, row.bytes), 1);
        EXPECT_EQ(text, expected);
        string bytes = "stale";
        // Decoding starts from openssl's text and not from the text just encoded, so an error made
        // alike in both directions cannot cancel itself out.
        EXPECT_EQ(decodeBase64(bytes, expected), 1);
        EXPECT_EQ(bytes, row.bytes);
    }
    // The published examples of the alphabet.
    string text;
    // The string is reused without clearing, so the second result also relies on the call
    // replacing the first.
    encodeBase64(text, "abc");
    EXPECT_EQ(text, "YWJj");
    encodeBase64(text, "ab");
    EXPECT_EQ(text, "YWI=");
}

TEST(Base64, BlockFunctionsSizeTheirBuffersAndCountBytes) {
    // The block encoder returns a zero-terminated buffer that the caller owns and releases with
    // std::free. Two bytes need one group of four characters, the last of them padding, plus the
    // terminator.
    char* text = encodeBase64Block(reinterpret_cast<const unsigned char*>("ab"), 2);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "YWI=");
    std::free(text);

    struct Row {
        const char* text;
        int length;
        string bytes;
    };
    const std::vector<Row> rows = {
        {"YWI=", 2, "ab"}, {"YQ==", 1, "a"},   {"YWJj", 3, "abc"},
        {"", 0, ""},       {"YQ==\r", 1, "a"}, // a line of CRLF text
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // No valid length is -1, so a 0 for the empty text must have been written by the function.
        // Empty text also has to give a non-null buffer, as null is the sign of failure.
        int length = -1;
        unsigned char* bytes = decodeBase64Block(row.text, &length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(length, row.length);
        // The bytes are compared by the reported length because the decoder's buffer is not taken
        // to be a C string. One group holds three bytes less one for each pad: "YQ==" gives 3 - 2
        // = 1.
        EXPECT_EQ(string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length)),
                  row.bytes);
        std::free(bytes);
    }
}

TEST(Base64, TextThatIsNotBase64Fails) {
    // The rows cover a group that is too short, characters outside the alphabet, pads too early or
    // too many, text after the padding and a bad character right beside a pad. The last row states
    // its length because a string built from the bare literal would stop at the zero byte and be
    // only "YW".
    const std::vector<string> rows = {"YWJ",
                                      "Y$Jj",
                                      "YW=j",
                                      "====",
                                      "Y===",
                                      "YWI=YWI=",
                                      "YWJj=",
                                      "YW I=",
                                      "QU*=",
                                      "Q*==",
                                      string("YW\0j", 4)};
    for (const string& text : rows) {
        SCOPED_TRACE(text);
        string out = "stale";
        EXPECT_EQ(decodeBase64(out, text), 0);
        // A failed decode empties the output, so a caller that ignores the result gets neither the
        // old content nor a partial one.
        EXPECT_EQ(out, "");
    }
    string out;
    // One bad line fails the whole call although the line before it is good; which bytes remain
    // then is checked in the in-place test below.
    EXPECT_EQ(decodeBase64Lines(out, "YWJj\nY$Jj\n"), 0);
}

TEST(Base64, LinesMatchOpenSslLineLayout) {
    OpenSslOracle oracle;
    // openssl base64 writes lines of 64 characters, which is what 48-byte pieces give.
    for (std::size_t n : {100u, 96u, 1u}) {
        SCOPED_TRACE(n);
        // The sizes differ in their last line: 100 bytes are 48 + 48 + 4, 96 fill two lines
        // exactly and must not produce an empty third, and 1 byte gives a single short line with
        // two pads.
        const string data = patternBytes(n, static_cast<unsigned>(n));
        const string expected = oracle.base64(data, false);
        string lines = "stale";
        // 48 is the piece length in bytes, not in characters: 48 / 3 * 4 = 64 characters a line.
        EXPECT_EQ(encodeBase64Lines(lines, data, 48), 1);
        EXPECT_EQ(lines, expected);
        string back = "stale";
        EXPECT_EQ(decodeBase64Lines(back, expected), 1) << "final line end gives an empty piece";
        EXPECT_EQ(back, data);
    }
    string lines;
    encodeBase64Lines(lines, patternBytes(100), 48);
    std::vector<string> parts;
    // The text ends with a line end, so splitting 100 bytes' worth of lines gives three lines and
    // a fourth, empty part. The last four bytes make two groups, 3 + 1, hence eight characters.
    split(lines, "\n", parts, 0);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].size(), 64u);
    EXPECT_EQ(parts[1].size(), 64u);
    EXPECT_EQ(parts[2].size(), 8u) << "the last four bytes";
    EXPECT_EQ(parts[3], "");
}

// Decoded over the text itself: the bytes of every good line, and only those, stand at the
// buffer's start, whatever came before the text and whichever line end it uses.
TEST(Base64, LinesDecodedInPlace) {
    const string data = patternBytes(100);
    string lines;
    encodeBase64Lines(lines, data, 48);
    string crlf = lines;
    // Inserting the CR moves the line feed one place on, so the search resumes two places after
    // the hit: a line feed at 64 moves to 65 and the search goes on at 66. Resuming at the old
    // place would find the same line feed for ever.
    for (std::size_t at = crlf.find('\n'); at != string::npos; at = crlf.find('\n', at + 2))
        crlf.insert(at, 1, '\r');
    struct Row {
        const char* name;
        string buffer;
        std::size_t offset;
        std::size_t length;
        // Whether a CR ends a line by itself. Without it "YWJj\rZGVm" is a single line with a
        // foreign character in it and fails.
        bool crEndsLine;
        int result;
        // The whole buffer expected after the call, also after a failure: the text, the head and
        // the tail must be gone and only decoded bytes left.
        string bytes;
    };
    const string head = "<head>";
    // npos can never be a real length, so it serves as a mark that the loop below turns into the
    // size from the offset on.
    const std::size_t rest = string::npos; // the buffer from the offset on
    // On a bad line decoding stops and the good lines before it stay: of "YWJj\nY$Jj\nZGVm" only
    // "abc" is left, and the third line is not decoded although it is valid. A range reaching past
    // the end, offset 2 and length 4 in four characters, fails and empties the buffer; an empty
    // range succeeds and empties it too.
    const Row rows[] = {
        {"whole buffer", lines, 0, rest, false, 1, data},
        {"after a head, before a tail", head + lines + "</x>", head.size(), lines.size(), false, 1,
         data},
        {"CR LF lines", crlf, 0, rest, true, 1, data},
        {"CR alone ends a line", "YWJj\rZGVm", 0, rest, true, 1, "abcdef"},
        {"CR alone inside a line", "YWJj\rZGVm", 0, rest, false, 0, ""},
        {"blanks around a line", " \tYWJj \t\nZA==\n", 0, rest, false, 1, "abcd"},
        {"padding", "YQ==\nYWI=\n", 0, rest, false, 1, "aab"},
        {"bad second line keeps the first", "YWJj\nY$Jj\nZGVm", 0, rest, false, 0, "abc"},
        {"pad inside a line", "YW=jYWJj", 0, rest, false, 0, ""},
        {"third character before one pad", "YWJj\nQU*=\n", 0, rest, false, 0, "abc"},
        {"second character before two pads", "YWJj\nQ*==\n", 0, rest, false, 0, "abc"},
        {"length not whole groups", "YWJjZ", 0, rest, false, 0, ""},
        {"NUL", string("YW\0j", 4), 0, rest, false, 0, ""},
        {"empty", "xyz", 1, 0, false, 1, ""},
        {"outside the buffer", "YWJj", 2, 4, false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        string buffer = row.buffer;
        const std::size_t length = row.length == rest ? row.buffer.size() - row.offset : row.length;
        EXPECT_EQ(decodeBase64LinesInPlace(buffer, row.offset, length, row.crEndsLine), row.result);
        EXPECT_EQ(buffer, row.bytes);
        // decodeBase64Lines takes neither a range nor the CR switch, so only rows that use the
        // whole buffer without that switch can be put to it. For these both functions must agree,
        // including the bytes kept after a failure, where decodeBase64 would leave nothing.
        if (row.offset == 0 && row.length == rest && !row.crEndsLine) {
            string out;
            EXPECT_EQ(decodeBase64Lines(out, row.buffer), row.result);
            EXPECT_EQ(out, row.bytes);
        }
    }
}

// Long lines are decoded many characters at a time where the processor can: every line length
// (whole blocks, tails, padding) gives the bytes back, and every byte value anywhere in a line,
// inside a block or in its tail, is taken exactly when it is of the alphabet ("=" only as the
// line's last character), giving what the block decoder of OpenSSL gives.
TEST(Base64, LongLinesMatchTheBlockDecoder) {
    // 200 bytes give up to 268 characters, so the lengths run through many combinations of long
    // stretches, short rests and zero, one or two pads. Length 0 makes a text of two empty lines,
    // which is valid and decodes to nothing.
    for (std::size_t n = 0; n <= 200; ++n) {
        const string data = patternBytes(n, static_cast<unsigned>(n) + 7);
        string line;
        ASSERT_EQ(encodeBase64(line, data), 1);
        string back;
        // The line stands twice so that the decoder has to go from the rest of one line to the
        // start of the next and put the second line's bytes directly behind the first's.
        EXPECT_EQ(decodeBase64Lines(back, line + "\n" + line), 1) << n;
        EXPECT_EQ(back, data + data) << n;
    }
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    string line;
    // 57 is a multiple of three, so the line has no padding of its own. That lets the test put "="
    // in the last place and get a valid line with one pad.
    encodeBase64(line, patternBytes(57, 3)); // 76 characters, the update server's lines
    // The positions include the first and last character, both sides of the 32nd and 64th
    // character, and some places between them and in the rest behind 64.
    for (std::size_t position : {0u, 5u, 31u, 32u, 47u, 63u, 64u, 70u, 75u}) {
        for (int value = 0; value < 256; ++value) {
            SCOPED_TRACE(testing::Message() << "byte " << value << " at " << position);
            string text = line;
            text[position] = static_cast<char>(value);
            // Blanks and line ends count as not taken too. A line feed splits the 76 characters
            // into parts with 75 in all, and a blank trimmed from an edge leaves 75; as 75 is not
            // a multiple of four, at least one part has an incomplete group.
            const bool taken = alphabet.find(static_cast<char>(value)) != std::string_view::npos ||
                               (value == '=' && position == 75);
            string out;
            EXPECT_EQ(decodeBase64Lines(out, text + "\n" + text + "\n"), taken ? 1 : 0);
            string expected;
            if (taken) {
                // The expected bytes come from the block decoder on the changed text, because
                // replacing a character changes the bytes as well: a letter gives 57 other bytes,
                // "=" at the end only 56.
                ASSERT_EQ(decodeBase64(expected, text), 1);
                EXPECT_EQ(out, expected + expected);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// DES and triple DES

const string kKey16Hex = "0123456789ABCDEFFEDCBA9876543210";
// 48 digits, 24 bytes, three different DES keys in a row. As they differ, using them in a wrong
// order changes the result.
const string kKey24Hex = "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123";
// Eight bytes, one DES block. The digits are upper-case because one MAC test compares the
// function's output with this very text.
const string kIvHex = "1234567890ABCDEF";

TEST(TwoKeyEcb, BothDirectionsMatchOpenSsl) {
    OpenSslOracle oracle;
    // One block and three: a function that handled only the first block would pass with 8 bytes
    // and fail with 24.
    for (std::size_t n : {8u, 24u}) {
        SCOPED_TRACE(n);
        const string plain = patternBytes(n, 7);
        const string key = hexToBin(kKey16Hex);
        const string cipher = oracle.enc("des-ede-ecb", kKey16Hex, "", plain);
        ASSERT_EQ(cipher.size(), n);
        EXPECT_EQ(encrypt3DESECBBin(plain, key), cipher);
        EXPECT_EQ(decrypt3DESECBBin(cipher, key), plain);
        // Decryption is also run on bytes that no encryption produced, which compares it with
        // openssl directly and not just as the inverse of encryption.
        EXPECT_EQ(decrypt3DESECBBin(plain, key),
                  oracle.enc("des-ede-ecb", kKey16Hex, "", plain, true));
        // The hex forms are the same operation with text around it: key digits may be lower-case,
        // the result is upper-case.
        EXPECT_EQ(encrypt3DESECBHex(binToHex(plain), toLowerHex(kKey16Hex)), binToHex(cipher));
        EXPECT_EQ(decrypt3DESECBHex(binToHex(cipher), kKey16Hex), binToHex(plain));
    }
}

TEST(TwoKeyEcb, DataNotWholeBlocksGivesEmptyResult) {
    // These functions return the result itself, so an empty string is their only sign of failure.
    // 12 and 7 bytes are no multiple of 8, and empty data is refused although 0 is one.
    const string key = hexToBin(kKey16Hex);
    EXPECT_EQ(encrypt3DESECBBin(patternBytes(12), key), "");
    EXPECT_EQ(encrypt3DESECBBin("", key), "");
    EXPECT_EQ(decrypt3DESECBBin(patternBytes(7), key), "");
    EXPECT_EQ(encrypt3DESECBBin(patternBytes(8), key.substr(0, 8)), "") << "short key";
}

TEST(SingleDes, PublishedVectorAndOpenSsl) {
    // The classic single-DES example: key 0123456789ABCDEF, plain text "Now is t".
    string err = "stale";
    string out;
    // Mode 1 encrypts and mode 0 decrypts. The error text is emptied on success, so a message from
    // an earlier call does not survive.
    EXPECT_EQ(calculateDESECBHex(err, out, "4E6F772069732074", "0123456789abcdef", 1), 1);
    EXPECT_EQ(out, "3FA40E8A984D4815");
    EXPECT_EQ(err, "");
    EXPECT_EQ(calculateDESECBHex(err, out, "3FA40E8A984D4815", "0123456789ABCDEF", 0), 1);
    EXPECT_EQ(out, "4E6F772069732074");

    // Any other key, checked against three equal keys in openssl's triple DES.
    OpenSslOracle oracle;
    const string keyHex = "133457799BBCDFF1";
    const string plain = patternBytes(8, 3);
    // Triple DES encrypts, decrypts and encrypts again. With three equal keys the first two steps
    // undo each other and one plain DES encryption is left, so openssl's triple DES can check the
    // single one.
    const string tripled = keyHex + keyHex + keyHex;
    // The mode works as a yes or no: 0 decrypts, and a nonzero value such as 7 encrypts.
    EXPECT_EQ(calculateDESECBBin(err, out, plain, hexToBin(keyHex), 7), 1) << "mode 7 encrypts";
    EXPECT_EQ(out, oracle.enc("des-ede3", tripled, "", plain));
    EXPECT_EQ(calculateDESECBBin(err, out, plain, hexToBin(keyHex), 0), 1);
    EXPECT_EQ(out, oracle.enc("des-ede3", tripled, "", plain, true));
}

TEST(DesEde3Cbc, BothModesMatchOpenSsl) {
    OpenSslOracle oracle;
    // Three blocks, so the chaining counts: from the second block on, each depends on the cipher
    // block before it, which a single block would not show.
    const string plain = patternBytes(24, 5);
    const string cipher = oracle.enc("des-ede3-cbc", kKey24Hex, kIvHex, plain);
    string err = "stale";
    string out;
    EXPECT_EQ(encryptDesEde3CbcBin(err, out, plain, hexToBin(kKey24Hex), hexToBin(kIvHex), 1), 1);
    EXPECT_EQ(out, cipher);
    EXPECT_EQ(err, "");
    EXPECT_EQ(encryptDesEde3CbcBin(err, out, cipher, hexToBin(kKey24Hex), hexToBin(kIvHex), 0), 1);
    EXPECT_EQ(out, plain);
    // -1 encrypts as 1 does; callers may pass either.
    EXPECT_EQ(encryptDesEde3CbcHex(err, out, binToHex(plain), kKey24Hex, kIvHex, -1), 1);
    EXPECT_EQ(out, binToHex(cipher));
    EXPECT_EQ(encryptDesEde3CbcHex(err, out, binToHex(cipher), kKey24Hex, kIvHex, 0), 1);
    EXPECT_EQ(out, binToHex(plain));
}

// ---------------------------------------------------------------------------------------------
// MACs

TEST(CbcMac, EqualsLastBlockOfOpenSslCbc) {
    OpenSslOracle oracle;
    const string keyHex = "0123456789ABCDEF";
    struct Row {
        const char* name;
        string data;
        string iv;
    };
    // The block of zeros is built by count, since a literal of zero bytes would give an empty
    // string, which is another case: empty data leaves the IV.
    const std::vector<Row> rows = {
        {"one zero block, zero IV", string(8, '\0'), string(8, '\0')},
        {"three blocks", patternBytes(24, 9), hexToBin(kIvHex)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // CBC under three equal keys is single-DES CBC, and the MAC is the last cipher block of
        // that chain: of 24 bytes of cipher text only bytes 16 to 23 are compared.
        const string cbc =
            oracle.enc("des-ede3-cbc", keyHex + keyHex + keyHex, binToHex(row.iv), row.data);
        string err;
        string mac = "stale";
        EXPECT_EQ(calculateMac(err, mac, binToHex(row.data), keyHex, binToHex(row.iv)), 1) << err;
        EXPECT_EQ(mac, binToHex(cbc.substr(cbc.size() - 8)));
    }
    // Blanks in the hex text are ignored, and empty data leaves the IV.
    string err;
    string mac;
    EXPECT_EQ(calculateMac(err, mac, "", "01234567 89ABCDEF", "12 34 56 78 90 ab cd ef"), 1);
    EXPECT_EQ(mac, kIvHex);
    string spaced;
    string joined;
    const string data = binToHex(patternBytes(16, 2));
    calculateMac(err, joined, data, keyHex, kIvHex);
    // The blank goes between two bytes, after ten digits. The two MACs are compared with each
    // other, as the value itself was checked against openssl above.
    calculateMac(err, spaced, data.substr(0, 10) + " " + data.substr(10), keyHex, kIvHex);
    EXPECT_EQ(spaced, joined);
}

TEST(RetailMac, MatchesOpenSslChainOnIsoPaddedData) {
    OpenSslOracle oracle;
    // Three different keys, so that taking one part of the 48-digit key for another changes the
    // result.
    const string k1 = "0123456789ABCDEF";
    const string k2 = "FEDCBA9876543210";
    const string k3 = "89ABCDEF01234567";
    string padded;
    // 19 bytes, the marker byte 80 and four zero bytes make 24 bytes, or 48 digits. The padding is
    // added here because calculateMac3 expects data that is already padded.
    ASSERT_EQ(addISOPadding(padded, binToHex(patternBytes(19, 4)), 8), 1);
    ASSERT_EQ(padded.size(), 48u);

    // CBC-MAC under K1, then decrypt under K2 and encrypt under K3, each step by openssl.
    const string cbc = oracle.enc("des-ede3-cbc", k1 + k1 + k1, kIvHex, hexToBin(padded));
    // Only the last CBC block goes through the two further steps. The final argument asks for
    // decryption, so this is the middle step under the second key; the next line encrypts under
    // the third.
    const string t = oracle.enc("des-ede3", k2 + k2 + k2, "", cbc.substr(cbc.size() - 8), true);
    const string expected = oracle.enc("des-ede3", k3 + k3 + k3, "", t);

    string err;
    string mac3 = "stale";
    EXPECT_EQ(calculateMac3(err, mac3, padded, k1 + k2 + k3, kIvHex), 1) << err;
    EXPECT_EQ(mac3, binToHex(expected));
}

// ---------------------------------------------------------------------------------------------
// Failure texts of the checking functions

TEST(CryptoFailureTexts, EachCheckReportsItsText) {
    // The texts are compared to the last character, including odd spacing and missing full stops,
    // so rewording a message in the library means changing it here too. Each begins with the
    // signature of the function that reports it.
    const string desBin =
        "calculateDESECBBin(string &errorMsg, string &encData, string data, string key, int mode)";
    const string desHex =
        "calculateDESECBHex(string &errorMsg, string &encData, string data, string key, int mode)";
    const string cbcBin = "encryptDesEde3CbcBin(string &errorMsg,string &encData,string data,"
                          "string key, string initialVector, int mode)";
    const string cbcHex = "encryptDesEde3CbcHex(string &errorMsg,string &encData,string data,"
                          "string key, string initialVector,int mode)";
    const string mac = "calculateMac(string &mac,string data, string key, string initialVector)";
    // In the last row the blank counts as one of the 48 characters of the key, so calculateMac3's
    // own length check passes; calculateMac then drops the blank, finds 15 digits and reports it,
    // and its text is appended to this one.
    const string mac3 = "calculateMac3(string &mac3,string data, string key, string initialVector)";
    const string key24 = hexToBin(kKey24Hex);
    const string iv = hexToBin(kIvHex);
    // Shared by two rows: the single DES function reports it itself, and the hex form carries it
    // as the inner part of its own message.
    const string des7 = ": Param Error: data must be 8 bytes long. data is 7 bytes long.";

    using Call = std::function<int(string&, string&)>;
    struct Row {
        const char* name;
        Call call;
        string expected;
    };
    // Several rows have more than one wrong argument, which fixes the order of the checks: seven
    // bytes of data with an empty key must report the data, not the key. Moving a check in the
    // library shows up here.
    const std::vector<Row> rows = {
        {"single DES, data length before key",
         [](string& e, string& o) { return calculateDESECBBin(e, o, string(7, 'x'), "", 1); },
         desBin + des7},
        {"single DES, key length",
         [](string& e, string& o) {
             return calculateDESECBBin(e, o, string(8, 'x'), string(9, 'k'), 1);
         },
         desBin + ": Param Error: key must be 8 bytes long (bin). key is 9 bytes long."},
        {"single DES hex wraps the bin text",
         [](string& e, string& o) {
             // 14 digits are seven bytes. The hex form leaves the length check to the binary one
             // and puts its own line in front of that message.
             return calculateDESECBHex(e, o, "01020304050607", "0123456789ABCDEF", 1);
         },
         desHex + ": Call to method calculateDESECBBin failed.\n" + desBin + des7},
        {"CBC, empty data checked first",
         [](string& e, string& o) { return encryptDesEde3CbcBin(e, o, "", "", "", 1); },
         cbcBin + ": Param Error: data.size() is 0, but data must not be void. "},
        {"CBC, data length before key",
         [](string& e, string& o) { return encryptDesEde3CbcBin(e, o, string(9, 'd'), "", "", 1); },
         cbcBin + ": Param Error: data.size() must be a multiple of 8 bytes. If needed, do some "
                  "padding before you use this method."},
        {"CBC, key length before IV",
         [](string& e, string& o) {
             return encryptDesEde3CbcBin(e, o, string(16, 'd'), string(16, 'k'), "", 1);
         },
         cbcBin + ": Param Error: key must be 24 bytes long (bin). key is 16 bytes long"},
        {"CBC, IV length",
         [&](string& e, string& o) {
             // The key has its right length here so that the check of the IV is reached. The
             // lambda captures by reference because key24 is a local variable; the hex constants
             // need no capture.
             return encryptDesEde3CbcBin(e, o, string(16, 'd'), key24, string(7, 'i'), 0);
         },
         cbcBin + ": Param Error: initialVector must be 8bytes long (bin). initialVector.size() "
                  "is 7 bytes long"},
        {"CBC hex wraps the bin text",
         [](string& e, string& o) { return encryptDesEde3CbcHex(e, o, "", kKey24Hex, kIvHex, 1); },
         cbcHex + ": Call to method encryptDesEde3CbcBin failed.\n" + cbcBin +
             ": Param Error: data.size() is 0, but data must not be void. "},
        {"MAC, data length before key",
         [](string& e, string& o) { return calculateMac(e, o, string(24, '0'), "01", kIvHex); },
         mac + ": Param data must be a multiple of 8 bytes ."},
        {"MAC, key length before IV",
         [](string& e, string& o) {
             // The length is counted after blanks are removed: 16 characters with one blank are 15
             // digits. The empty IV is wrong as well but is checked later.
             return calculateMac(e, o, string(16, '0'), "0123 456789ABCDE", "");
         },
         mac + ": Param key must be 8 bytes = 16 characters long. It is 15 characters long"},
        {"MAC, IV length",
         [](string& e, string& o) {
             return calculateMac(e, o, string(16, '0'), "0123456789ABCDEF", string(18, '0'));
         },
         mac + ": Param initialVector must be 8 bytes = 16 characters long. It is 18 characters "
               "long"},
        {"retail MAC, key of 32 digits",
         [](string& e, string& o) { return calculateMac3(e, o, "", kKey16Hex, kIvHex); },
         mac3 + ": Param key must be 24 bytes long (in hex)."},
        {"retail MAC passes the CBC-MAC's text on",
         [](string& e, string& o) {
             // A blank inside the first key part leaves the CBC-MAC 15 digits of key.
             return calculateMac3(e, o, "", "0123 56789ABCDEF" + kKey16Hex, kIvHex);
         },
         mac3 + ": Call to method calculateMAC failed with the following error:   " + mac +
             ": Param key must be 8 bytes = 16 characters long. It is 15 characters long"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        string err = "stale";
        string out = "stale";
        // A failing call returns 0, replaces the old error text and empties the output; both
        // strings start with old content so that leaving either untouched is noticed.
        EXPECT_EQ(row.call(err, out), 0);
        EXPECT_EQ(err, row.expected);
        EXPECT_EQ(out, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Paddings

TEST(Paddings, AddAndRemove) {
    struct Row {
        const char* name;
        std::function<int(string&)> call;
        int result;
        string out;
    };
    // ISO padding adds a byte 80 and then zeros, so data that already fills a block grows by one:
    // 8 bytes become 16. ANSI padding here adds zeros only and leaves aligned data alone. Removal
    // goes back over zero bytes to the last 80 and cuts there, so "80808000" keeps "8080". The
    // marker must be a whole byte: "0800" contains the digits 80, but across two bytes.
    const std::vector<Row> rows = {
        {"ISO, two bytes", [](string& o) { return addISOPadding(o, "11 22", 8); }, 1,
         "1122800000000000"},
        {"ISO, a whole block gains a block",
         [](string& o) { return addISOPadding(o, "0102030405060708", 8); }, 1,
         "01020304050607088000000000000000"},
        {"ISO, odd digits", [](string& o) { return addISOPadding(o, "123", 8); }, 0, ""},
        {"ISO, block length 0", [](string& o) { return addISOPadding(o, "12", 0); }, 0, ""},
        {"ANSI, three bytes", [](string& o) { return addANSIPadding(o, "AABBCC", 4); }, 1,
         "AABBCC00"},
        {"ANSI, aligned stays", [](string& o) { return addANSIPadding(o, "AABB", 2); }, 1, "AABB"},
        {"ANSI, empty stays empty", [](string& o) { return addANSIPadding(o, "", 8); }, 1, ""},
        {"ANSI, odd digits", [](string& o) { return addANSIPadding(o, "123", 8); }, 0, ""},
        {"remove, short padding", [](string& o) { return removeISOPadding(o, "1122800000000000"); },
         1, "1122"},
        {"remove, a whole block of padding",
         [](string& o) { return removeISOPadding(o, "0102030405060708 8000000000000000"); }, 1,
         "0102030405060708"},
        {"remove, data ending in 80 bytes keeps them",
         [](string& o) { return removeISOPadding(o, "80808000"); }, 1, "8080"},
        {"remove, marker alone", [](string& o) { return removeISOPadding(o, "80"); }, 1, ""},
        {"remove, no marker", [](string& o) { return removeISOPadding(o, "112233"); }, 0, ""},
        {"remove, other bytes after the marker",
         [](string& o) { return removeISOPadding(o, "1122800011"); }, 0, ""},
        {"remove, 80 across a byte boundary", [](string& o) { return removeISOPadding(o, "0800"); },
         0, ""},
        {"remove, odd digits", [](string& o) { return removeISOPadding(o, "1280000"); }, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        string out = "stale";
        EXPECT_EQ(row.call(out), row.result);
        EXPECT_EQ(out, row.out);
    }
}

// ---------------------------------------------------------------------------------------------
// Random-prefix encryption

TEST(RandomPrefix, EncryptsPrefixDataAndZeroPadding) {
    OpenSslOracle oracle;
    // Data that does not fill its block, data that fills it and no data at all: the first needs
    // five zero bytes, the others none.
    for (std::size_t n : {3u, 8u, 0u}) {
        SCOPED_TRACE(n);
        const string data = patternBytes(n, 11);
        string out = "stale";
        ASSERT_EQ(encryptWithRandomPrefix(out, data, kKey24Hex, kIvHex), 1);
        // Eight bytes of prefix plus the data, rounded up to whole blocks: for n = 3 this is 18 /
        // 8 * 8 = 16, for n = 8 it is 16, for n = 0 it is 8.
        const std::size_t expectedSize = (8 + n + 7) / 8 * 8;
        // Must hold before the decrypted text is cut below, since substr(8) throws on a string
        // shorter than eight bytes.
        ASSERT_EQ(out.size(), expectedSize);
        const string plain = oracle.enc("des-ede3-cbc", kKey24Hex, kIvHex, out, true);
        // The prefix is random and cannot be predicted, so it is skipped. It still changes the
        // rest of the cipher text through the chaining, which openssl undoes here with the same
        // IV.
        EXPECT_EQ(plain.substr(8), data + string(expectedSize - 8 - n, '\0'));
    }
    string first;
    string second;
    encryptWithRandomPrefix(first, "same", kKey24Hex, kIvHex);
    encryptWithRandomPrefix(second, "same", kKey24Hex, kIvHex);
    EXPECT_NE(first, second) << "the prefix is fresh each time";
    string out = "stale";
    EXPECT_EQ(encryptWithRandomPrefix(out, "x", kKey16Hex, kIvHex), 0) << "key of 16 bytes";
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------------------------
// SHA-1

TEST(Sha1, PublishedVectorsAndOpenSsl) {
    // The argument is hex text, not the message: "616263" is "abc". The digest comes back in
    // upper-case digits.
    EXPECT_EQ(calculateSHA1Hex("616263"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(calculateSHA1Hex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    OpenSslOracle oracle;
    const string data = patternBytes(1000, 13);
    // 1000 bytes take the hash through many of its 64-byte blocks, and the input digits are
    // lower-case this time.
    EXPECT_EQ(calculateSHA1Hex(toLowerHex(binToHex(data))), oracle.sha1Hex(data));
}

// ---------------------------------------------------------------------------------------------
// Raw RSA, with a 2048-bit key made by the openssl command for this process

class RawRsa : public testing::Test {
protected:
    // Runs once before the first test of the suite, since making a 2048-bit key takes time. The
    // oracle must exist first, because its folder holds the key files that the later commands and
    // pkeyutl read.
    static void SetUpTestSuite() {
        oracle_ = std::make_unique<OpenSslOracle>();
        const string key = oracle_->path("key.pem");
        OpenSslOracle::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                           key + " 2>/dev/null");
        OpenSslOracle::run("openssl pkey -in " + key + " -pubout -out " + oracle_->path("pub.pem"));
        string modulus = OpenSslOracle::run("openssl rsa -in " + key + " -noout -modulus");
        // openssl prints "Modulus=" and the digits; the text after the equals sign still ends with
        // a line end, which strip removes.
        modulus_ = modulus.substr(modulus.find('=') + 1);
        strip(modulus_);
        const string text = OpenSslOracle::run("openssl rsa -in " + key + " -noout -text");
        publicExponent_ = field(text, "publicExponent:");
        privateExponent_ = field(text, "privateExponent:");
    }
    // Removes the folder with the private key file as soon as the suite's last test is done,
    // without waiting for the program's static objects to be destroyed.
    static void TearDownTestSuite() { oracle_.reset(); }

    // The hex digits of a field of `openssl rsa -text`: either "name: 65537 (0x10001)" or
    // "name:" followed by indented lines of colon-separated bytes.
    static string field(const string& text, const string& name) {
        // If openssl's text lacks the field, find gives npos and substr throws, so a changed
        // layout stops the setup instead of yielding an empty exponent.
        std::istringstream in(text.substr(text.find(name)));
        string line;
        std::getline(in, line);
        // Short numbers stand on the name's own line: of "65537 (0x10001)" the three characters
        // "(0x" are skipped and "10001" is returned.
        std::size_t hex = line.find("(0x");
        if (hex != string::npos)
            return line.substr(hex + 3, line.find(')') - hex - 3);
        string digits;
        // The value's lines are indented and the next field's name is not, so the first line
        // without a leading blank ends the number. Colons and blanks drop out because only hex
        // digits are kept.
        while (std::getline(in, line) && !line.empty() && line[0] == ' ')
            for (char c : line)
                if (std::isxdigit(static_cast<unsigned char>(c)))
                    digits.push_back(c);
        return toUpper(digits);
    }

    // openssl pkeyutl on bytes; mode is "-sign", "-encrypt -pubin", ...
    static string pkeyutl(const string& mode, const string& keyFile, const string& padding,
                          const string& data) {
        // The file names are fixed, so each call replaces the previous input and output. The key
        // file is named relative to the oracle's folder.
        oracle_->write("rsa.in", data);
        OpenSslOracle::run("openssl pkeyutl " + mode + " -inkey " + oracle_->path(keyFile) +
                           " -pkeyopt rsa_padding_mode:" + padding + " -in " +
                           oracle_->path("rsa.in") + " -out " + oracle_->path("rsa.out"));
        return oracle_->read("rsa.out");
    }

    // k bytes whose first byte is 0, so the number is below any 2048-bit modulus.
    static string blockBelowModulus(unsigned seed) {
        string block = patternBytes(256, seed);
        block[0] = '\0';
        return block;
    }

    // Shared by the tests of the suite and set in SetUpTestSuite. Modulus and exponents are hex
    // text without a prefix, the form in which the functions under test take them.
    static std::unique_ptr<OpenSslOracle> oracle_;
    static string modulus_;
    static string publicExponent_;
    static string privateExponent_;
};

std::unique_ptr<OpenSslOracle> RawRsa::oracle_;
string RawRsa::modulus_;
string RawRsa::publicExponent_;
string RawRsa::privateExponent_;

TEST_F(RawRsa, KeyWasReadCompletely) {
    // 512 digits are 256 bytes or 2048 bits. The private exponent gets only a lower bound because
    // its length varies from key to key. These checks tell a misread key apart from wrong
    // arithmetic in the tests below.
    EXPECT_EQ(modulus_.size(), 512u);
    EXPECT_EQ(publicExponent_, "10001");
    EXPECT_GE(privateExponent_.size(), 500u);
}

TEST_F(RawRsa, ExponentiationMatchesOpenSsl) {
    const string block = blockBelowModulus(21);
    const string digest = patternBytes(20, 22);
    struct Row {
        const char* name;
        string data;
        // Points to one of the fixture's static strings, which outlive the rows.
        const string* exponent;
        int paddingMode;
        string expected;
    };
    const std::vector<Row> rows = {
        // pkeyutl -sign takes hash-sized input only; its private-key decryption is the same
        // exponentiation.
        {"private exponent, no padding", block, &privateExponent_, 0,
         pkeyutl("-decrypt", "key.pem", "none", block)},
        {"public exponent, no padding", block, &publicExponent_, 0,
         pkeyutl("-encrypt -pubin", "pub.pem", "none", block)},
        {"padding code 3 is no padding too", block, &privateExponent_, 3,
         pkeyutl("-decrypt", "key.pem", "none", block)},
        {"PKCS #1 type 1", digest, &privateExponent_, 1,
         pkeyutl("-sign", "key.pem", "pkcs1", digest)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Checks that openssl delivered a full block. It stands before the capture starts: a
        // failed ASSERT leaves the test at once and would otherwise leave standard output
        // captured.
        ASSERT_EQ(row.expected.size(), 256u);
        CaptureStdout();
        string result = calculateRSAHex(toLowerHex(binToHex(row.data)), modulus_, *row.exponent,
                                        row.paddingMode);
        // A successful call prints nothing. Fetching the text also ends the capture, which must
        // happen before the next round, as the test library permits one capture of standard output
        // at a time.
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(result, binToHex(row.expected));
    }
    // The exponent 1 gives the data back, upper-cased and with its leading zero byte.
    EXPECT_EQ(calculateRSAHex(toLowerHex(binToHex(block)), modulus_, "01", 0), binToHex(block));
}

TEST_F(RawRsa, FailureWritesOneLineWithoutKeyMaterial) {
    const string block = binToHex(blockBelowModulus(23));
    struct Row {
        const char* name;
        string data;
        string modulus;
        string exponent;
        int paddingMode;
        // A part of the message expected from the crypto library, enough to tell the causes apart
        // without fixing the full wording.
        const char* reason;
    };
    // Each row breaks one thing. One byte is two digits, so substr(2) leaves 255 bytes. PKCS #1
    // leaves room for 256 - 11 = 245 bytes, and 2 * 246 digits are one byte more. Replacing the
    // modulus's first digit by Z keeps its length, so only the digit itself is wrong.
    const std::vector<Row> rows = {
        {"data one byte short", block.substr(2), modulus_, privateExponent_, 0, "too small"},
        {"data one byte long", block + "00", modulus_, privateExponent_, 0, "too large"},
        {"data equal to the modulus", modulus_, modulus_, privateExponent_, 0,
         "too large for modulus"},
        {"modulus not hex", block, "Z" + modulus_.substr(1), privateExponent_, 0, "encoding"},
        {"exponent not hex", block, modulus_, privateExponent_ + "G", 0, "encoding"},
        {"PKCS #1 data longer than k - 11", block.substr(0, 2 * 246), modulus_, privateExponent_, 1,
         "too large for key size"},
        {"unknown padding code", block, modulus_, privateExponent_, 4, "unknown padding type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CaptureStdout();
        string result = calculateRSAHex(row.data, row.modulus, row.exponent, row.paddingMode);
        const string printed = GetCapturedStdout();
        EXPECT_EQ(result, "");
        // rfind from position 0 tests for a prefix: the message begins with a line end and this
        // text.
        EXPECT_EQ(printed.rfind("\nrsa encryption failed : ", 0), 0u) << printed;
        EXPECT_NE(printed.find(row.reason), string::npos) << printed;
        // The search starts at 1 to pass over the leading line end; a second one would break the
        // single-line form.
        EXPECT_EQ(printed.find('\n', 1), string::npos) << "no line end after the text";
        // The first 16 digits are enough to recognise the private exponent in the output.
        EXPECT_EQ(printed.find(privateExponent_.substr(0, 16)), string::npos);
    }
}

TEST_F(RawRsa, VerifySignatureAgainstOpenSslSignature) {
    const string message = patternBytes(300, 31);
    oracle_->write("msg", message);
    OpenSslOracle::run("openssl dgst -sha1 -sign " + oracle_->path("key.pem") + " -out " +
                       oracle_->path("sig") + " " + oracle_->path("msg"));
    const string sign = binToHex(oracle_->read("sig"));
    // The verifier takes the digest as hex text, not the message, so the hash is computed first
    // and handed over.
    const string digest = calculateSHA1Hex(binToHex(message));
    EXPECT_EQ(verifyRSASignature(digest, sign, modulus_, publicExponent_), 1);

    string otherDigest = digest;
    // Changes only the last of the 40 digits and keeps it a valid hex digit: 0 becomes 1, any
    // other becomes 0.
    otherDigest[39] = otherDigest[39] == '0' ? '1' : '0';
    struct Row {
        const char* name;
        string data;
        string sign;
    };
    // Empty data needs refusing on its own, since an empty text would match the end of whatever
    // block the signature yields. The modulus used as a signature is not below itself, so the
    // exponentiation fails, and "00" with 512 digits is 257 bytes, one more than an RSA result
    // has.
    const std::vector<Row> rows = {
        {"other digest", otherDigest, sign},
        {"empty data proves nothing", "", sign},
        {"empty signature", digest, ""},
        {"signature one byte short", digest, sign.substr(2)},
        {"signature not below the modulus (RSA fails)", digest, modulus_},
        {"data longer than the RSA result", "00" + string(512, 'A'), sign},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A failing exponentiation prints its message; the capture keeps it out of the test log,
        // and the text is dropped below.
        CaptureStdout();
        EXPECT_EQ(verifyRSASignature(row.data, row.sign, modulus_, publicExponent_), 0);
        GetCapturedStdout();
    }
}

// Each block is signed raw by openssl with the private key; verifyRSASignature sees it back.
TEST_F(RawRsa, VerifyJudgesTheWholeBlock) {
    constexpr std::size_t k = 256;
    const string hash = patternBytes(20, 51);
    // The length is given because the bytes contain a zero, at which a string built from the bare
    // literal would end.
    const string digestInfo("\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15);
    // Builds 00 01, the FF bytes, a zero separator and the payload, then inserts more FF in front
    // of the separator until the block has 256 bytes. A 20-byte payload with fill 0 starts as 23
    // bytes and receives 233 FF; 245 bytes with fill 8 already make 256 and receive none.
    auto typeOne = [](const string& payload, std::size_t fill) {
        string block = string("\x00\x01", 2) + string(fill, '\xFF') + string(1, '\0') + payload;
        block.insert(2 + fill, string(k - block.size(), '\xFF'));
        return block;
    };
    const string withInfo = typeOne(digestInfo + hash, 0);
    const string hashAlone = typeOne(hash, 0);
    const string zeros = string(k - hash.size(), '\0') + hash;
    const string fullLength = blockBelowModulus(52);
    // Takes the block by value, so the original stays intact for the other rows.
    auto changed = [](string block, std::size_t at, char to) {
        block[at] = to;
        return block;
    };
    // 246 bytes, which with 00 01, the separator and seven FF fill the block exactly: one FF fewer
    // than the neighbouring row that passes.
    const string shortPayload = patternBytes(k - 3 - 7, 53);
    struct Row {
        const char* name;
        string block;
        string expected;
        int result;
    };
    // The changed positions follow from the layout. With digest info 35 bytes end the block, so
    // the FF run covers 2 to 219 and position 100 lies in it, while 256 - 30 = 226 lies in the
    // digest info. With the hash alone the separator is at 256 - 21 = 235. Every block starts with
    // a zero byte and is therefore below the modulus.
    const std::vector<Row> rows = {
        {"type 1 block, digest info and hash", withInfo, hash, 1},
        {"type 1 block, hash alone", hashAlone, hash, 1},
        {"leading zeros, hash", zeros, hash, 1},
        {"no leading zero, data as long as the modulus", fullLength, fullLength, 1},
        {"type 1 block, eight FF", typeOne(patternBytes(k - 11, 54), 8), patternBytes(k - 11, 54),
         1},
        {"type 1 block, seven FF", typeOne(shortPayload, 7), shortPayload, 0},
        {"block type 2", changed(withInfo, 1, '\x02'), hash, 0},
        {"one FF is FE", changed(withInfo, 100, '\xFE'), hash, 0},
        {"separator not zero", changed(hashAlone, k - 21, '\x01'), hash, 0},
        {"digest info byte changed", changed(withInfo, k - 30, '\x04'), hash, 0},
        {"one leading zero is not", changed(zeros, 7, '\x01'), hash, 0},
        {"digest info with another hash", withInfo, patternBytes(20, 55), 0},
        {"a byte behind the hash", zeros.substr(1) + string(1, '\0'), hash, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The raw mode of openssl needs input exactly as long as the modulus.
        ASSERT_EQ(row.block.size(), k);
        const string sign = pkeyutl("-decrypt", "key.pem", "none", row.block);
        EXPECT_EQ(verifyRSASignature(toLowerHex(binToHex(row.expected)), binToHex(sign), modulus_,
                                     publicExponent_),
                  row.result);
    }
}

// With exponent 3, a number whose cube ends with the hash is found without the private key:
// its cube is below the modulus, so the RSA result is the cube itself, hash at the end, other
// bytes in front.
TEST(RsaForgery, CubeRootOfTheHashIsNoSignature) {
    OpenSslOracle oracle;
    const string key = oracle.path("key3.pem");
    OpenSslOracle::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 "
                       "-pkeyopt rsa_keygen_pubexp:3 -out " +
                       key + " 2>/dev/null");
    string modulus = OpenSslOracle::run("openssl rsa -in " + key + " -noout -modulus");
    modulus = modulus.substr(modulus.find('=') + 1);
    strip(modulus);
    // 256 digits are 1024 bits. The root found below has at most 160 bits, so its cube has at most
    // 480 and no reduction by the modulus takes place.
    ASSERT_EQ(modulus.size(), 256u);

    // A message whose hash is odd: cubing is a bijection on odd numbers modulo 2^160.
    string message;
    string hash;
    // Tries one message after another until the hash is odd; the last of the 40 hex digits decides
    // that.
    for (unsigned seed = 60;; ++seed) {
        message = patternBytes(100, seed);
        hash = oracle.sha1Hex(message);
        if (std::strtoul(hash.substr(39).c_str(), nullptr, 16) % 2 == 1)
            break;
    }
    // With a null pointer BN_hex2bn allocates the number itself; it is freed below with the
    // others.
    BIGNUM* h = nullptr;
    ASSERT_GT(BN_hex2bn(&h, hash.c_str()), 0);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* s = BN_new();
    BIGNUM* cube = BN_new();
    BIGNUM* diff = BN_new();
    // The root starts as 1: its cube is odd like the hash, so bit 0 already agrees and the loop
    // can begin with bit 1.
    BN_one(s);
    // Hensel lifting, one bit at a time: adding 2^i flips bit i of the cube and no lower bit.
    for (int i = 1; i < 160; ++i) {
        BN_sqr(cube, s, ctx);
        BN_mul(cube, cube, s, ctx);
        // The difference may be negative, and the mask and the bit test look at its magnitude.
        // That is enough: the bits below i are already zero, and a number and its negative share
        // their lowest set bit. For a target ending in 5 (binary 101), s = 1 gives 1 - 5 = -4; bit
        // 1 is clear, bit 2 is set, s becomes 5, and 125 does end in binary 101.
        BN_sub(diff, cube, h);
        BN_mask_bits(diff, 160);
        if (BN_is_bit_set(diff, i))
            BN_set_bit(s, i);
    }
    // The cube is computed again because the last round may have set one more bit in s after its
    // own cube was taken.
    BN_sqr(cube, s, ctx);
    BN_mul(cube, cube, s, ctx);
    BN_sub(diff, cube, h);
    BN_mask_bits(diff, 160);
    EXPECT_TRUE(BN_is_zero(diff)) << "the cube ends with the hash";
    unsigned char forged[128];
    // Pads with leading zeros to the modulus's 128 bytes, so that the refusal below cannot be due
    // to a signature that is too short.
    ASSERT_EQ(BN_bn2binpad(s, forged, sizeof forged), 128);
    BN_free(h);
    BN_free(s);
    BN_free(cube);
    BN_free(diff);
    BN_CTX_free(ctx);

    const string forgedHex = binToHex(string(reinterpret_cast<char*>(forged), sizeof forged));
    EXPECT_EQ(verifyRSASignature(hash, forgedHex, modulus, "03"), 0);

    // The same key's real signature still passes.
    oracle.write("msg", message);
    OpenSslOracle::run("openssl dgst -sha1 -sign " + key + " -out " + oracle.path("sig") + " " +
                       oracle.path("msg"));
    // Shows that the refusal above comes from the block's content and not from the exponent 3 or
    // from reading this key.
    EXPECT_EQ(verifyRSASignature(hash, binToHex(oracle.read("sig")), modulus, "03"), 1);
}

TEST_F(RawRsa, TransferRoundTripInBothDirections) {
    const std::size_t k = 256;
    struct Row {
        const char* name;
        std::size_t payloadBytes;
        std::size_t blocks;
    };
    // Each block carries 255 bytes of padded data, and the padding needs at least one byte for its
    // marker: 254 + 1 fit one block, while 255 + 1 are padded to 510 bytes, two blocks.
    const std::vector<Row> rows = {
        {"three bytes, one block", 3, 1},
        {"k - 2 bytes, one block", k - 2, 1},
        {"k - 1 bytes, the padding needs a second block", k - 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const string payload = binToHex(patternBytes(row.payloadBytes, 41));
        string sealed = "stale";
        ASSERT_EQ(encryptRSATransfer(sealed, toLowerHex(payload), modulus_, publicExponent_), 1);
        ASSERT_EQ(sealed.size(), row.blocks * 2 * k);

        // openssl opens each block: 80, then the payload with ISO padding to k - 1 bytes.
        string opened;
        for (std::size_t b = 0; b < row.blocks; ++b) {
            // A sealed block is 512 digits, so block b starts at digit b * 512. Opening it with
            // openssl tests the sealing without decryptRSATransfer.
            string block =
                pkeyutl("-decrypt", "key.pem", "none", hexToBin(sealed.substr(b * 2 * k, 2 * k)));
            ASSERT_EQ(block.size(), k);
            EXPECT_EQ(static_cast<unsigned char>(block[0]), 0x80);
            opened += block.substr(1);
        }
        string padded;
        // The payload is padded as a whole and then cut into blocks, so the pieces collected above
        // must join to this one text.
        addISOPadding(padded, payload, static_cast<int>(k - 1));
        EXPECT_EQ(binToHex(opened), padded);

        string back = "stale";
        EXPECT_EQ(decryptRSATransfer(back, sealed, modulus_, privateExponent_), 1);
        EXPECT_EQ(back, payload);

        // The other way round: sealed with the private exponent, opened with the public one.
        ASSERT_EQ(encryptRSATransfer(sealed, payload, modulus_, privateExponent_), 1);
        EXPECT_EQ(decryptRSATransfer(back, sealed, modulus_, publicExponent_), 1);
        EXPECT_EQ(back, payload);
    }
}

TEST_F(RawRsa, TransferFailuresLeaveOutputEmpty) {
    const std::size_t k = 256;
    string sealed;
    ASSERT_EQ(encryptRSATransfer(sealed, "0102030405", modulus_, publicExponent_), 1);
    string plainBlock = string(1, '\x80') + patternBytes(k - 1, 43);
    // A last byte that is neither zero nor 80 makes sure that removing the padding finds no
    // marker, whatever the bytes before it are.
    plainBlock[k - 1] = 0x11;
    // Sealed by openssl because encryptRSATransfer adds the padding itself and cannot produce such
    // a block.
    const string unpadded = binToHex(pkeyutl("-encrypt -pubin", "pub.pem", "none", plainBlock));
    using Call = std::function<int(string&)>;
    struct Row {
        const char* name;
        Call call;
    };
    // The wrong lengths are next to right ones: substr(2) leaves 510 of 512 digits, and "0011"
    // adds a two-byte piece behind a complete block. The lambdas refer to sealed and unpadded,
    // which live until the loop below has run them.
    const std::vector<Row> rows = {
        {"encrypt, empty payload",
         [](string& o) { return encryptRSATransfer(o, "", modulus_, publicExponent_); }},
        {"encrypt, odd digits",
         [](string& o) { return encryptRSATransfer(o, "123", modulus_, publicExponent_); }},
        {"encrypt, empty exponent",
         [](string& o) { return encryptRSATransfer(o, "12", modulus_, ""); }},
        {"decrypt, shorter than the modulus text",
         [&](string& o) {
             return decryptRSATransfer(o, sealed.substr(2), modulus_, privateExponent_);
         }},
        {"decrypt, last piece short",
         [&](string& o) {
             return decryptRSATransfer(o, sealed + "0011", modulus_, privateExponent_);
         }},
        {"decrypt, block without the padding marker",
         [&](string& o) { return decryptRSATransfer(o, unpadded, modulus_, privateExponent_); }},
        {"decrypt, empty modulus",
         [&](string& o) { return decryptRSATransfer(o, sealed, "", privateExponent_); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        string out = "stale";
        // Some rows may make the exponentiation print its message; the capture takes it, and it is
        // fetched below only to end the capture.
        CaptureStdout();
        EXPECT_EQ(row.call(out), 0);
        GetCapturedStdout();
        // Also holds where part of the work succeeded: with the short last piece the first block
        // is valid, yet none of its payload is handed out.
        EXPECT_EQ(out, "");
    }
}

} // namespace
