// The exchange that every request to the update server shares, and the handling of what its
// replies carry.
#pragma once

#include "tnettools.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class TConnection;

using RequestFields = std::vector<std::pair<std::string, std::string>>;

// The XML body of a request: the fixed prolog, each field as an element with its value
// escaped, and the closing root tag. The caller puts the "data" field last.
std::string makeRequestBody(const RequestFields& fields);
// The whole HTTP/1.0 request with its two headers.
std::string makeRequestMessage(const std::string& requestLine, const std::string& body);

// A download reply carries a whole file as Base64 lines, about 1.35 times the file's size. This
// bound admits files up to about 70 MB and still bounds what one reply can make the process hold;
// the reply reader (TReplyDocument) reads no longer body of any reply.
constexpr std::size_t downloadReplyLimit = std::size_t{96} << 20;

// Connects conn (3 attempts), sends the request and reads the reply until it is complete, the
// wait runs out or the reply grows beyond replyLimit; replyBody gets what arrived of the body.
// 0 only when no connection could be made. The connection stays open for the caller to close.
int exchangeRequest(TConnection& conn, const std::string& host, int port, int mode,
                    const std::string& requestLine, const RequestFields& fields, bool traceMessage,
                    std::string& replyBody, std::size_t replyLimit = TNetTools::maxMessageSize);

// MD5 of product followed by version, 32 upper-case hex digits; empty on failure.
std::string calculateMD5Hex(std::string product, std::string version);

// A name that stays inside the working directory: not empty, no separator, not "." or "..".
bool isPlainFileName(const std::string& name);

// Decodes the Base64 lines completely, then replaces path with the bytes in one step; nothing
// is written when the text is not Base64. 1 when the file was written.
int writeDownloadedFile(std::string base64, const char* path);
// Replaces path with the bytes in one step. 1 when the file was written; otherwise the system's
// reason goes to standard output and, unless silent, into the box. Temporary files that writers
// which died left beside path are removed first.
int writeDownloadedBytes(const std::string& bytes, const char* path);
// Makes the renames in folder durable; 0, or the system's error number (also written to
// standard output).
int syncFolder(const std::string& folder);
