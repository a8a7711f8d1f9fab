// A cheap look at XML from a peer before QDom parses it. QDom's time grows with the square of
// the element nesting, so a small request nested some ten thousand deep would hold the thread
// that parses it for seconds to minutes; none of the documents the peers exchange comes near
// the depth allowed here.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

// Deepest element nesting a peer's document may have.
constexpr int xmlMostDepth = 32;

// True when the text is at most maxBytes long and no element in it lies deeper than maxDepth
// (the document element is depth 1). Comments, processing instructions, CDATA sections and the
// document type declaration are skipped as wholes, attribute values in quotes are skipped, and a
// text that ends inside markup is judged by what came before. It does not check well-formedness:
// the parser does that afterwards.
bool xmlWithinBounds(std::string_view text,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                     int maxDepth = xmlMostDepth);
