// Feeds arbitrary bytes, read as Latin-1 as every reader of a peer's document reads them, to the
// XML guard with small bounds, and each text it takes to QDom: what QDom builds from it, also
// from a text it does not finish, stays within the same bounds (element depth, nodes that are no
// text, attributes on one element). Small bounds let a short input reach past them.
#include "pxxmlguard.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int kDepth = 3;
constexpr int kNodes = 6;
constexpr int kAttributes = 2;

struct Built {
    int depth = 0;
    int nodes = 0;
    int attributes = 0;
};

void measure(const QDomNode& node, int depth, Built& built) {
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        int childDepth = depth;
        if (!child.isText() || child.isCDATASection())
            ++built.nodes;
        if (child.isElement()) {
            childDepth = depth + 1;
            built.depth = std::max(built.depth, childDepth);
            built.attributes = std::max(built.attributes, int(child.attributes().count()));
        }
        measure(child, childDepth, built);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!xmlWithinBounds(text, size, kDepth, kNodes, kAttributes))
        return 0;
    QDomDocument document;
    document.setContent(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    Built built;
    measure(document, 0, built);
    // QDom keeps a document type object in every document; only a declared one is a node.
    if (!document.doctype().name().isEmpty())
        ++built.nodes;
    if (built.depth > kDepth || built.nodes > kNodes || built.attributes > kAttributes) {
        std::fprintf(stderr,
                     "the guard took a text on which QDom builds depth %d, %d nodes, %d "
                     "attributes on one element\n",
                     built.depth, built.nodes, built.attributes);
        std::abort();
    }
    return 0;
}
