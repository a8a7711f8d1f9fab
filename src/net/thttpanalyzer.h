// Reader and writer of the HTTP/1.0 messages that every exchange of the system uses.
#pragma once

#include "tprotocolanalyzer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class THTTPAnalyzer : public TProtocolAnalyzer {
public:
    using HeaderMap = std::map<std::string, std::string>;

    // State bits that analyze reports: 0, 3 (head, not complete) or 5 (head, complete).
    static constexpr int stateHeadFound = 1;
    static constexpr int stateIncomplete = 2;
    static constexpr int stateComplete = 4;

    THTTPAnalyzer();
    ~THTTPAnalyzer() override;

    // --- reading a message -------------------------------------------------------------------
    int analyze(std::string buffer, int& state) override;
    // Gives the same state and separator as analyze, keeping what it learnt about a buffer
    // that only grows, so that a whole read costs time linear in the message size.
    int analyzeAppended(const std::string& buffer, std::size_t appendedFrom, ProgressPtr& progress,
                        int& state) override;
    int getProtocolName(std::string& protocolName) override;

    int findSeparator(const std::string& buffer, std::string& separator);
    int parseHTTP(const std::string& buffer, const std::string& separator, std::string& firstLine,
                  HeaderMap& headers);
    int parseHTTP(const std::string& buffer, std::string& firstLine, HeaderMap& headers);
    int parseHTTP(const std::string& buffer, const std::string& separator, std::string& firstLine,
                  HeaderMap& headers, std::string& body);
    int parseHTTP(const std::string& buffer, std::string& firstLine, HeaderMap& headers,
                  std::string& body);
    int getHead(const std::string& buffer, const std::string& separator, std::string& head);
    int getHead(const std::string& buffer, std::string& head);
    int extractHead(std::string& buffer, const std::string& separator);
    int extractHead(std::string& buffer, const std::string& separator, std::string& head);
    int getBody(const std::string& buffer, const std::string& separator, std::string& body);
    int getBody(const std::string& buffer, std::string& body);
    int getBodyLength(const std::string& buffer, const std::string& separator, int& length);
    int getBodyLength(const std::string& buffer, int& length);
    int isHTTPComplete(const std::string& buffer, const std::string& separator);
    int isHTTPComplete(const std::string& buffer);
    int parseFirstLine(const std::string& line, std::vector<std::string>& parts);
    void removeEmptyStrings(std::vector<std::string>& parts);

    // --- URLs, queries and parameter look-up -------------------------------------------------
    int getMethodName(std::string buffer, std::string& methodName) override;
    int getHeader(const std::string& buffer, const std::vector<std::string>& keys,
                  HeaderMap& values, std::vector<std::string>& missingKeys, int upperCaseKeys);
    int parseForParameters(const std::string& buffer, const std::vector<std::string>& keys,
                           HeaderMap& values, std::vector<std::string>& missingKeys,
                           int upperCaseKeys);
    int parseURL(const std::string& url, std::string& scheme, std::string& location,
                 std::string& path, std::string& query, std::string& fragment);
    int parseLocation(const std::string& location, std::string& host, int& port, int defaultPort);
    int parseQuery(const std::string& query, HeaderMap& params);
    int decode(const std::string& in, std::string& out);
    int splitPath(const std::string& path, std::vector<std::string>& parts);
    void printURL(const std::string& scheme, const std::string& location, const std::string& path,
                  const std::string& query, const std::string& fragment);

    // --- building a message ------------------------------------------------------------------
    int makeFirstLine(const std::string& command, const std::string& scheme,
                      const std::string& location, const std::string& path,
                      const std::string& query, const std::string& fragment,
                      const std::string& protocol, std::string& firstLine);
    int makeHTTP(const std::string& firstLine, HeaderMap headers, const std::string& body,
                 std::string& message, int encrypt);
    int insertHeader(std::string& buffer, const HeaderMap& newHeaders);
    void setKey(std::string keyHex, std::string ivHex);
    int toHTML(const std::string& text, std::string& out);

    // Checks the class's operations; failures receives the source line of the first failed
    // check.
    int selfTest(int& failures) override;

    // The separator that the last analyze found; empty when it found none.
    const std::string& lastSeparator() const { return separator; }

private:
    // Error-entry location of one of this class's operations.
    static std::string location(const char* operation);
    // Where the head of a message ends, with the rules shared by the head and body getters.
    int findHeadEnd(const char* operation, const std::string& buffer, std::string separator,
                    std::size_t& headEnd);

    // The session key and IV leave no copy behind when replaced or destroyed.
    void wipeKey();

    // The body encryption of makeHTTP under keyHex and ivHex; 0 when it fails.
    int encryptBody(const std::string& plain, std::string& cipher);

    // How a message whose head has arrived is known to be complete.
    enum class Completion { onHead, byLength, byHtmlEnd };
    static Completion completionRule(const HeaderMap& headers, std::uint32_t& contentLength);

    std::string separator;
    std::string keyHex;
    std::string ivHex;

    // What analyzeAppended knows about one reading loop's buffer.
    struct Progress;
};

// 1 when an element of list equals s exactly.
int containsString(const std::vector<std::string>& list, const std::string& s);
void printStringVector(const std::vector<std::string>& list);
