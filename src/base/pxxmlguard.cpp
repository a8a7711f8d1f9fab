#include "pxxmlguard.h"

namespace {

// The position after the first `end` at or after from; npos when there is none.
std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

// The position after the '>' that closes a tag opened at from, quoted values skipped.
std::size_t afterTag(std::string_view text, std::size_t from, bool& selfClosing) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            selfClosing = i > from && text[i - 1] == '/';
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The position after a document type declaration opened at from; its internal subset in
// brackets may hold declarations with '>' of their own.
std::size_t afterDoctype(std::string_view text, std::size_t from) {
    int brackets = 0;
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool xmlWithinBounds(std::string_view text, std::size_t maxBytes, int maxDepth) {
    if (text.size() > maxBytes)
        return false;
    int depth = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        pos = text.find('<', pos);
        if (pos == std::string_view::npos)
            break;
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            pos = after(text, pos + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            pos = after(text, pos + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            pos = after(text, pos + 2, "?>");
        } else if (rest.starts_with("<!")) {
            pos = afterDoctype(text, pos + 2);
        } else if (rest.starts_with("</")) {
            if (depth > 0)
                --depth;
            pos = after(text, pos + 2, ">");
        } else {
            bool selfClosing = false;
            pos = afterTag(text, pos + 1, selfClosing);
            // An open tag counts even when the text ends inside it.
            if (!selfClosing && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}
