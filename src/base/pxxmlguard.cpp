#include "pxxmlguard.h"

namespace {

// The position after the first `end` at or after from; npos when there is none.
std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

// The position after the '>' that closes a tag opened at from, quoted values skipped. Every
// attribute has one '=' outside its quotes; a tag with more of them than attributes is not
// well-formed, and the parser stops there.
std::size_t afterTag(std::string_view text, std::size_t from, bool& selfClosing, int& attributes) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            ++attributes;
        } else if (c == '>') {
            selfClosing = i > from && text[i - 1] == '/';
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The position after a markup declaration opened at from (in a well-formed document the
// document type's), its quoted identifiers skipped; subset is set, and npos returned, at the
// '[' of an internal subset.
std::size_t afterDeclaration(std::string_view text, std::size_t from, bool& subset) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            subset = true;
            return std::string_view::npos;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

bool xmlWithinBounds(std::string_view text, std::size_t maxBytes, int maxDepth, int maxElements,
                     int maxAttributes) {
    if (text.size() > maxBytes)
        return false;
    int depth = 0;
    int elements = 0;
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
            // Declarations in an internal subset may define entities whose text holds elements
            // the parser would build where they are referred to; no peer's document has one.
            bool subset = false;
            pos = afterDeclaration(text, pos + 2, subset);
            if (subset)
                return false;
        } else if (rest.starts_with("</")) {
            if (depth > 0)
                --depth;
            pos = after(text, pos + 2, ">");
        } else {
            bool selfClosing = false;
            int attributes = 0;
            pos = afterTag(text, pos + 1, selfClosing, attributes);
            // An open tag counts even when the text ends inside it.
            if (++elements > maxElements || attributes > maxAttributes)
                return false;
            if (!selfClosing && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}
