// A cheap look at XML from a peer before QDom parses it. QDom's time grows with the square of
// the element nesting and of the attributes on one element, and with every element and
// attribute it builds, so a small document nested some ten thousand deep, or a few megabytes
// of elements or attributes, would hold the thread that parses it for seconds to minutes. None
// of the documents the peers exchange comes near the bounds here: the largest, an application
// list of the portal, has some ten elements per application and an attribute or two on an
// element; the gui server's requests and the update server's replies carry their large data
// as text in a handful of elements.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

// Deepest element nesting a peer's document may have.
constexpr int xmlMostDepth = 32;
// Most elements in one document.
constexpr int xmlMostElements = 10000;
// Most attributes on one element.
constexpr int xmlMostAttributes = 16;

// True when the text is at most maxBytes long, no element in it lies deeper than maxDepth (the
// document element is depth 1), it has at most maxElements elements, none with more than
// maxAttributes attributes, and its document type declaration, if any, has no internal subset
// (no "[...]"; a plain "<!DOCTYPE name>", also with a SYSTEM or PUBLIC identifier, is fine).
// Without an internal subset no entity can be declared, so none can expand into elements the
// look does not see; an external one is never fetched. Comments, processing instructions and
// CDATA sections are skipped as wholes, quoted values are skipped, and a text that ends inside
// markup is judged by what came before. One pass over the text. It does not check
// well-formedness: the parser does that afterwards.
bool xmlWithinBounds(std::string_view text,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                     int maxDepth = xmlMostDepth, int maxElements = xmlMostElements,
                     int maxAttributes = xmlMostAttributes);
