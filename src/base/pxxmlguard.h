// A cheap look at XML from a peer before QDom parses it. QDom's time grows with the square of
// the element nesting and of the attributes on one element, and with every node and attribute
// it builds, so a small document nested some ten thousand deep, or a few megabytes of elements,
// comments, processing instructions or attributes, would hold the thread that parses it for
// seconds to minutes and make it take gigabytes. None of the documents the peers exchange comes
// near the bounds here: the largest, an application list of the portal, has some ten elements
// per application and an attribute or two on an element; the gui server's requests and the
// update server's replies carry their large data as text in a handful of elements.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

// Deepest element nesting a peer's document may have.
constexpr int xmlMostDepth = 32;
// Most nodes in one document: elements, comments, processing instructions (the XML declaration
// among them), CDATA sections and the document type.
constexpr int xmlMostNodes = 10000;
// Most attributes on one element.
constexpr int xmlMostAttributes = 16;

// True when the text is at most maxBytes long, no element in it lies deeper than maxDepth (the
// document element is depth 1), it has at most maxNodes nodes of the kinds above, no element
// has more than maxAttributes attributes, it refers to no entity but the five that XML defines
// ("&amp;" and the like; character references such as "&#65;" are fine too), and its document
// type declaration, if any, has no internal subset (no "[...]"; a plain "<!DOCTYPE name>", also
// with a SYSTEM or PUBLIC identifier, is fine).
// Without an internal subset no entity can be declared, so none can expand into nodes the look
// does not see; an external one is never fetched. Behind an external identifier the parser
// keeps each reference to an undeclared entity as a node of its own (and drops one in an
// attribute value without a word); without one such a reference is not well-formed. No peer
// sends one, so they are refused rather than counted. Text makes no more than one node between
// two pieces of markup, so counting the markup bounds it too. Comments, processing
// instructions and CDATA sections count as one node each and their content is skipped; quoted
// values are skipped but for their references; a text that ends inside markup is judged by
// what came before. One pass over the text. It does not check well-formedness: the parser does
// that afterwards.
bool xmlWithinBounds(std::string_view text,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                     int maxDepth = xmlMostDepth, int maxNodes = xmlMostNodes,
                     int maxAttributes = xmlMostAttributes);
