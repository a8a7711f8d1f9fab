#include "pxxmlguard.h"

#include <cstring>

namespace {

// The position after the first `end` at or after from; npos when there is none.
std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

// True when the '&' at `at` starts a reference to an entity that XML does not define itself.
// Character references are text; a '&' that cannot start a name is left to the parser, which
// refuses it.
bool foreignReference(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at + 1);
    if (rest.empty() || rest[0] == '#')
        return false;
    for (std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (rest.starts_with(name))
            return false;
    const auto c = static_cast<unsigned char>(rest[0]);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

// True when the text from..to refers to an entity other than the predefined ones.
bool foreignReferenceIn(std::string_view text, std::size_t from, std::size_t to) {
    const char* const begin = text.data();
    for (std::size_t at = from; at < to; ++at) {
        const void* found = std::memchr(begin + at, '&', to - at);
        if (!found)
            return false;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
        if (foreignReference(text, at))
            return true;
    }
    return false;
}

// The position after the '>' that closes a tag opened at from, quoted values skipped but for
// their references (foreign is set, and npos returned, at one to an entity XML does not
// define). Every attribute has one '=' outside its quotes; a tag with more of them than
// attributes is not well-formed, and the parser stops there.
std::size_t afterTag(std::string_view text, std::size_t from, bool& selfClosing, int& attributes,
                     bool& foreign) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '&' && foreignReference(text, i)) {
                foreign = true;
                return std::string_view::npos;
            }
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

bool xmlWithinBounds(std::string_view text, std::size_t maxBytes, int maxDepth, int maxNodes,
                     int maxAttributes) {
    if (text.size() > maxBytes)
        return false;
    int depth = 0;
    int nodes = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t textStart = pos;
        pos = text.find('<', pos);
        // Text makes no node of its own beyond one between two pieces of markup, but a
        // reference in it may.
        if (foreignReferenceIn(text, textStart, pos == std::string_view::npos ? text.size() : pos))
            return false;
        if (pos == std::string_view::npos)
            break;
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("</")) {
            if (depth > 0)
                --depth;
            pos = after(text, pos + 2, ">");
            continue;
        }
        // Every other piece of markup is a node, also when the text ends inside it.
        if (++nodes > maxNodes)
            return false;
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
        } else {
            bool selfClosing = false;
            int attributes = 0;
            bool foreign = false;
            pos = afterTag(text, pos + 1, selfClosing, attributes, foreign);
            if (foreign || attributes > maxAttributes)
                return false;
            // An empty element lies one deeper too, though nothing lies inside it.
            if (depth + 1 > maxDepth)
                return false;
            if (!selfClosing)
                ++depth;
        }
    }
    return true;
}
