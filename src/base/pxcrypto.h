// Crypto functions of the base library: Base64, single and triple DES, the DES MACs, the ISO and
// zero paddings, SHA-1 and the raw RSA operation with its block transfer format.
//
// Bin functions take and give byte strings, Hex functions hex text (upper case on the way out).
// Functions with a leading errorMsg parameter report a failure there as text that begins with
// the function's signature text; the others report failure by their result only. None keeps
// state, none uses an error list, none throws on bad input.
#pragma once

#include <cstddef>
#include <string>

using std::string;

// Base64, standard alphabet with "=" padding.

// A new NUL-terminated buffer (release with free) holding the Base64 text of the bytes;
// nullptr when no buffer could be allocated.
char* encodeBase64Block(const unsigned char* data, int length);
// A new buffer (release with free) holding the decoded bytes, their count in *length; nullptr
// when text is not Base64 or no buffer could be allocated. Blanks around the text are ignored.
unsigned char* decodeBase64Block(const char* text, int* length);
int encodeBase64(string& out, string data);
int decodeBase64(string& out, string text);
// Encodes data in pieces of chunkLength bytes, each piece on a line of its own ended by "\n".
int encodeBase64Lines(string& out, string data, int chunkLength);
// Decodes every "\n"-separated piece of text on its own and joins the bytes.
int decodeBase64Lines(string& out, string text);
// The same for the length characters of buffer from offset on, the bytes written over buffer
// from its start (buffer then holds them alone; on failure the bytes of the good lines before
// the bad one). With crEndsLine a CR ends a line as a "\n" does, as an XML reader gives it.
int decodeBase64LinesInPlace(string& buffer, std::size_t offset, std::size_t length,
                             bool crEndsLine);

// Two-key triple DES (K1 = key bytes 0-7, K2 = bytes 8-15, K3 = K1) in ECB mode, block by block.
// An empty result when data is empty or not whole blocks, or key is not 16 bytes.
string encrypt3DESECBBin(string data, string key);
string decrypt3DESECBBin(string data, string key);
string encrypt3DESECBHex(string dataHex, string keyHex);
string decrypt3DESECBHex(string dataHex, string keyHex);

// Single DES on one 8-byte block; mode 0 decrypts, any other mode encrypts.
int calculateDESECBBin(string& errorMsg, string& encData, string data, string key, int mode);
int calculateDESECBHex(string& errorMsg, string& encData, string data, string key, int mode);

// Three-key triple DES in CBC mode over whole blocks, no padding; mode 0 decrypts, any other
// mode encrypts.
int encryptDesEde3CbcBin(string& errorMsg, string& encData, string data, string key,
                         string initialVector, int mode);
int encryptDesEde3CbcHex(string& errorMsg, string& encData, string data, string key,
                         string initialVector, int mode);

// DES CBC-MAC over whole blocks (hex text; spaces are ignored). Empty data gives the IV.
int calculateMac(string& errorMsg, string& mac, string data, string key, string initialVector);
// Retail MAC over a 24-byte key (48 hex digits); the caller pads data beforehand.
int calculateMac3(string& errorMsg, string& mac3, string data, string key, string initialVector);

// Paddings on hex text (spaces are ignored).
int addANSIPadding(string& out, string in, int blockLength);
int addISOPadding(string& out, string in, int blockLength);
int removeISOPadding(string& out, string in);

// Eight random bytes, then data, zero bytes up to whole blocks, all encrypted with three-key
// triple DES in CBC mode; out holds bytes.
int encryptWithRandomPrefix(string& out, string data, string keyHex, string ivHex);

// SHA-1 of the bytes of dataHex as 40 upper-case hex digits; empty on failure.
string calculateSHA1Hex(string dataHex);

// data^exp mod mod on hex text, as k upper-case hex bytes (k = byte length of mod); empty on
// failure, which also writes a failure line to standard output. paddingMode 0 (or 3): data is
// exactly k bytes and smaller than mod; 1: data is padded as a PKCS #1 type 1 block.
string calculateRSAHex(string data, string mod, string exp, int paddingMode);
// 1 when the RSA result of sign is, as a whole, the bytes of data behind zero bytes only (none
// or more), or a PKCS #1 type 1 block (00 01, at least eight FF, 00) holding data alone or, for a
// 20-byte data, the SHA-1 digest info and data; else 0. sign must be as long as mod.
int verifyRSASignature(string data, string sign, string mod, string exp);
// The block transfer format: the padded payload in pieces of k - 1 bytes, each behind a
// leading 0x80 byte in one RSA block.
int encryptRSATransfer(string& outBuffer, string inBuffer, string mod, string exp);
int decryptRSATransfer(string& outBuffer, string inBuffer, string mod, string exp);
