// Interpreting a request: URL, location and query syntax, percent-decoding, look-up of header
// values and request parameters, and the method name of a local request.
#include "thttpanalyzer.h"

#include "pxtoolbox.h"

#include <iostream>

namespace {
constexpr std::size_t npos = std::string::npos;
}

// The name is the path's segments joined with dots, so a request for /a/b?x=1 yields "a.b"; query
// and fragment play no part. On failure methodName keeps whatever the caller had in it.
int THTTPAnalyzer::getMethodName(std::string buffer, std::string& methodName) {
    std::string firstLine;
    HeaderMap headers;
    if (parseHTTP(buffer, firstLine, headers) == 0) {
        setLastError(location("getMethodName"), 1, "head can not be extracted", "");
        return 0;
    }
    std::vector<std::string> parts;
    if (parseFirstLine(firstLine, parts) == 0) {
        setLastError(location("getMethodName"), 2, "first line not valid", "");
        return 0;
    }
    const std::string& url = parts[1];
    std::string scheme, where, path, query, fragment;
    if (parseURL(url, scheme, where, path, query, fragment) == 0) {
        setLastError(location("getMethodName"), 3, "invalid url", url);
        return 0;
    }
    // The whole location counts, port included: "localhost:80" is not local.
    if (!where.empty() && toUpper(where) != "LOCALHOST" && where != "127.0.0.1") {
        // A request for another host is a success with an empty name, so callers must test
        // methodName as well as the return value.
        methodName.clear();
        return 1;
    }
    std::vector<std::string> segments;
    splitPath(path, segments);
    if (segments.empty()) {
        setLastError(location("getMethodName"), 5, "no method name available", "");
        return 0;
    }
    std::string name = segments[0];
    for (std::size_t i = 1; i < segments.size(); ++i)
        name += "." + segments[i];
    methodName = name;
    return 1;
}

// All or nothing: if one key is absent, the result is still 1, missingKeys names the absentees and
// values stays untouched. Otherwise the entries are added to values, which is not cleared first.
int THTTPAnalyzer::getHeader(const std::string& buffer, const std::vector<std::string>& keys,
                             HeaderMap& values, std::vector<std::string>& missingKeys,
                             int upperCaseKeys) {
    missingKeys.clear();
    std::string firstLine;
    HeaderMap headers;
    if (parseHTTP(buffer, firstLine, headers) == 0) {
        setLastError(location("getHeader"), 1, "head can not be extracted", "");
        return 0;
    }
    HeaderMap upper;
    // Header names match regardless of case because both sides are brought to upper case before
    // the look-up.
    mapKeysToUpper(headers, upper);
    getMissingKeys(upper, keys, missingKeys, 1);
    if (!missingKeys.empty())
        return 1;
    for (const std::string& key : keys) {
        const std::string upperKey = toUpper(key);
        // Indexing the map would insert an empty value for an absent name; the return above
        // ensures that every key exists by now.
        values[upperCaseKeys != 0 ? upperKey : key] = upper[upperKey];
    }
    return 1;
}

// A result of 1 does not mean that everything was found: names found nowhere are left in
// missingKeys. Unlike getHeader, this clears values first and keeps partial finds, so a failure in
// the later query stage can leave header values behind.
int THTTPAnalyzer::parseForParameters(const std::string& buffer,
                                      const std::vector<std::string>& keys, HeaderMap& values,
                                      std::vector<std::string>& missingKeys, int upperCaseKeys) {
    missingKeys.clear();
    values.clear();
    if (isHTTPComplete(buffer) == 0) {
        setLastError(location("parseForParameters"), 1, "http buffer is not complete",
                     "if buffer is not complete then parsing the body for parameters will "
                     "return undefined results");
        return 0;
    }
    std::string firstLine;
    HeaderMap headers;
    if (parseHTTP(buffer, firstLine, headers) == 0) {
        setLastError(location("parseForParameters"), 1, "head can not be extracted", "");
        return 0;
    }
    std::vector<std::string> parts;
    if (parseFirstLine(firstLine, parts) == 0) {
        setLastError(location("parseForParameters"), 2, "first line not valid", "");
        return 0;
    }
    const std::string command = toUpper(parts[0]);
    const std::string& url = parts[1];

    // Stores under the caller's own spelling of the key, or in upper case when upperCaseKeys is
    // not 0.
    auto store = [&values, upperCaseKeys](const std::string& key, const std::string& value) {
        values[upperCaseKeys != 0 ? toUpper(key) : key] = value;
    };

    // A wanted name comes from a header when one exists, else from the query.
    HeaderMap upperHeaders;
    mapKeysToUpper(headers, upperHeaders);
    getMissingKeys(upperHeaders, keys, missingKeys, 1);
    // containsString compares exactly, so this relies on getMissingKeys listing names in the
    // spelling used in keys.
    for (const std::string& key : keys)
        if (containsString(missingKeys, key) == 0)
            store(key, upperHeaders[toUpper(key)]);
    // When the headers supply every name, the command is never checked and neither query nor body
    // is read.
    if (missingKeys.empty())
        return 1;

    std::string source;
    if (command == "GET") {
        std::string scheme, where, path, fragment;
        if (parseURL(url, scheme, where, path, source, fragment) == 0) {
            setLastError(location("parseForParameters"), 54, "ca not parse url", "");
            return 0;
        }
    } else if (command == "POST") {
        if (getBody(buffer, source) == 0) {
            setLastError(location("parseForParameters"), 56, "can not get body from http buffer",
                         "this is a post request and therefore the query we are looking for is "
                         "in the body which can not be returned by the getBody function for "
                         "some reason");
            return 0;
        }
    } else {
        setLastError(location("parseForParameters"), 55, "invalid http command",
                     "command must be either 'post' or 'get' for this function");
        return 0;
    }
    // Must come before parseQuery, which treats empty input as an error. Here it only means that
    // the remaining names stay in missingKeys.
    if (source.empty())
        return 1;

    HeaderMap params;
    if (parseQuery(source, params) == 0) {
        setLastError(location("parseForParameters"), 53, "can not parse query", "");
        return 0;
    }
    HeaderMap upperParams;
    mapKeysToUpper(params, upperParams);
    // A separate list is needed because missingKeys is still read by the look-up and by the loop
    // below.
    std::vector<std::string> stillMissing;
    getMissingKeys(upperParams, missingKeys, stillMissing, 1);
    for (const std::string& key : missingKeys)
        if (containsString(stillMissing, key) == 0)
            store(key, upperParams[toUpper(key)]);
    missingKeys = std::move(stillMissing);
    return 1;
}

int THTTPAnalyzer::parseURL(const std::string& url, std::string& scheme, std::string& where,
                            std::string& path, std::string& query, std::string& fragment) {
    scheme.clear();
    where.clear();
    path.clear();
    query.clear();
    fragment.clear();
    if (url.find(' ') != npos) {
        setLastError(location("parseURL"), 1, "invalid url:url has spaces", url);
        return 0;
    }
    // A "/" ahead of the first "://" makes the URL relative, so a relative URL whose query
    // holds an absolute one stays relative.
    const std::size_t schemeEnd = url.find("://");
    const bool absolute = schemeEnd != npos && url.find('/') >= schemeEnd;
    std::size_t pos = 0;
    if (absolute) {
        scheme = url.substr(0, schemeEnd);
        pos = schemeEnd + 3;
    }
    if (pos >= url.size())
        return 0;
    if (absolute) {
        const std::size_t slash = url.find('/', pos);
        if (slash == npos)
            return 0;
        where = url.substr(pos, slash - pos);
        pos = slash;
    }
    const std::size_t question = url.find('?', pos);
    if (question == npos) {
        path = url.substr(pos);
        return 1;
    }
    path = url.substr(pos, question - pos);
    const std::size_t hash = url.find('#', question + 1);
    if (hash == npos) {
        // With the question mark as last character, the start equals the length, which substr
        // accepts and answers with an empty query.
        query = url.substr(question + 1);
    } else {
        query = url.substr(question + 1, hash - question - 1);
        fragment = url.substr(hash + 1);
    }
    return 1;
}

// Turns "h:8080" into "h" and 8080, and "h" into "h" and defaultPort. host is cleared before where
// is read, so the two must be different strings.
int THTTPAnalyzer::parseLocation(const std::string& where, std::string& host, int& port,
                                 int defaultPort) {
    host.clear();
    port = defaultPort;
    std::string trimmed = where;
    strip(trimmed);
    std::vector<std::string> parts;
    split(trimmed, ":", parts, 0);
    removeEmptyStrings(parts);
    if (parts.empty() || parts.size() > 2) {
        setLastError(location("parseLocation"), 1, "invalid location", trimmed);
        return 0;
    }
    if (parts[0].find(' ') != npos) {
        setLastError(location("parseLocation"), 2, "invalid host", "");
        return 0;
    }
    int number = defaultPort;
    // Only a port written in the location is range-checked; defaultPort is passed on as given.
    if (parts.size() == 2) {
        number = stringToInt(parts[1]);
        // A port that does not fit a TCP port is refused rather than wrapped round.
        if (number < 1 || number > 65535) {
            setLastError(location("parseLocation"), 1, "invalid location", trimmed);
            return 0;
        }
    }
    // The outputs are set after all checks, so a failure leaves host empty and port at
    // defaultPort.
    host = parts[0];
    port = number;
    return 1;
}

// Names and values are not percent-decoded here. Decoding has to follow the splitting, or an
// encoded "&" or "=" inside a value would be taken for a separator.
int THTTPAnalyzer::parseQuery(const std::string& query, HeaderMap& params) {
    params.clear();
    if (query.empty()) {
        setLastError(location("parseQuery"), 1, "buffer empty", "");
        return 0;
    }
    std::vector<std::string> items;
    split(query, "&", items, 0);
    std::vector<std::string> pair;
    for (const std::string& item : items) {
        if (item.empty())
            continue;
        split(item, "=", pair, 1);
        // One malformed item fails the whole query, while the items before it remain in params.
        if (pair.size() != 2) {
            setLastError(location("parseQuery"), 2, "invalid query format", "");
            return 0;
        }
        strip(pair[0]);
        strip(pair[1]);
        // A repeated name keeps its last value: "a=1&a=2" leaves "2".
        params[pair[0]] = pair[1];
    }
    return 1;
}

// out is cleared before in is read, so they must be different strings. On failure out holds the
// part decoded so far.
int THTTPAnalyzer::decode(const std::string& in, std::string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        // A plus sign stands for a space in form encoding, so a literal plus has to arrive as %2B.
        if (c == '+') {
            out.push_back(' ');
            ++i;
        } else if (c == '%') {
            if (i + 1 >= in.size()) {
                setLastError(location("decode"), 1,
                             "invalid buffer: there is a 'percent symbol' but no ascii value", "");
                return 0;
            }
            out += hexToBin(in.substr(i + 1, 2));
            // Steps over the sign and its two digits: in "a%20b" i goes from 1 to 4, the "b".
            i += 3;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return 1;
}

// Leading, trailing and doubled slashes add no segments: "/a//b/" gives "a" and "b", and "/" gives
// an empty list, still with result 1.
int THTTPAnalyzer::splitPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    split(path, "/", parts, 0);
    removeEmptyStrings(parts);
    return 1;
}

// Each component gets its line even when empty, so an absent query shows as "query=".
void THTTPAnalyzer::printURL(const std::string& scheme, const std::string& where,
                             const std::string& path, const std::string& query,
                             const std::string& fragment) {
    std::cout << "scheme=" << scheme << "\n"
              << "location=" << where << "\n"
              << "path=" << path << "\n"
              << "query=" << query << "\n"
              << "fragment=" << fragment << "\n";
}

// The match is exact, including case; callers wanting otherwise must convert both sides first.
int containsString(const std::vector<std::string>& list, const std::string& s) {
    for (const std::string& element : list)
        if (element == s)
            return 1;
    return 0;
}

void printStringVector(const std::vector<std::string>& list) {
    for (const std::string& element : list)
        std::cout << element << "\n";
}
