// The exchange that every request to the update server shares, and the handling of what its
// replies carry.
#pragma once

#include <QDomElement>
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

// Connects conn (3 attempts), sends the request and reads the reply until it is complete, the
// wait runs out or the reply grows too large; replyBody gets what arrived of the body. 0 only
// when no connection could be made. The connection stays open for the caller to close.
int exchangeRequest(TConnection& conn, const std::string& host, int port, int mode,
                    const std::string& requestLine, const RequestFields& fields, bool traceMessage,
                    std::string& replyBody);

// The root element of a reply body read as Latin-1 XML; a null element when it is not XML.
QDomElement replyRoot(const std::string& body);
// The text of the root's first child element of that name; empty when there is none.
std::string replyField(const QDomElement& root, const char* name);

// MD5 of product followed by version, 32 upper-case hex digits; empty on failure.
std::string calculateMD5Hex(std::string product, std::string version);

// A name that stays inside the working directory: not empty, no separator, not "." or "..".
bool isPlainFileName(const std::string& name);

// Decodes the Base64 lines completely, then replaces path with the bytes in one step; nothing
// is written when the text is not Base64. 1 when the file was written.
int writeDownloadedFile(std::string base64, const char* path);
