/*
 * Feeds XML text to xmlWithinBounds, which tells whether a document stays inside limits on bytes,
 * element depth, nodes and attributes per element, and compares the answer with the expected one.
 * Two table tests pass small explicit limits, so that a few tags reach a bound, and set documents
 * at the bound beside others one step past it. The default limits are then pinned with generated
 * documents of up to 16 MiB. Last, built() parses the documents of hostilexml::documents() with
 * QDom and measure() walks the resulting tree, so that the guard's verdict is held against what
 * QDom really builds.
 */
#include "pxxmlguard.h"

#include "hostilexml.h"

#include <QDomDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using hostilexml::repeated;

// The check below allows 1000 bytes and a depth of 4, the root being depth 1. Besides depth, an
// internal subset of the document type leads to a refusal, even an empty one. Quoted values are
// skipped as a whole: with '/>' inside its value the element e still opens as the fifth level, a
// to e, and the document is refused.
TEST(XmlWithinBounds, CountsOnlyElementNesting) {
    struct Row {
        const char* name;
        std::string text;
        bool within;
    };
    // Three open tags and an empty element reach depth 4, since an empty element counts as a level
    // of its own. A tag cut off at the end of the text counts too, so truncation does not soften
    // the verdict.
    const Row rows[] = {
        {"flat", "<r><a>x</a><b/></r>", true},
        {"at the bound", repeated("<a>", 4) + repeated("</a>", 4), true},
        {"one deeper", repeated("<a>", 5) + repeated("</a>", 5), false},
        {"siblings do not add up", "<r>" + repeated("<a><b/></a>", 50) + "</r>", true},
        {"self-closing tags", "<r>" + repeated("<a/>", 50) + "</r>", true},
        {"an empty element at the bound", repeated("<a>", 3) + "<b/>", true},
        {"an empty element one deeper", repeated("<a>", 4) + "<b/>", false},
        {"unclosed tags count", repeated("<a>", 5), false},
        {"a tag cut off at the end", repeated("<a>", 4) + "<b x='", false},
        {"'>' in a quoted value", "<r><a x='>>' y=\"/>\"><b/></a></r>", true},
        {"'/>' in a value is no self-closing", "<a><b><c><d><e x='/>'></e></d></c></b></a>", false},
        {"tags in a comment", "<r><!--" + repeated("<a>", 10) + "--></r>", true},
        {"tags in CDATA", "<r><![CDATA[" + repeated("<a>", 10) + "]]></r>", true},
        {"processing instruction", "<?xml version='1.0'?><r/>", true},
        {"plain document type", "<!DOCTYPE r><r/>", true},
        {"document type with a public identifier",
         "<!DOCTYPE r PUBLIC '-//x//y' \"a[1]>.dtd\"><r/>", true},
        {"document type with an internal subset",
         "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e '<a><a>'>]><r/>", false},
        {"empty internal subset", "<!DOCTYPE r []><r/>", false},
        {"internal subset cut off", "<!DOCTYPE r [", false},
        {"end tags past the root", "</a></a></a>" + repeated("<a>", 4), true},
        {"empty", "", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(xmlWithinBounds(row.text, 1000, 4), row.within) << row.name;
}

// The limits here are 1000 bytes, depth 4, 10 nodes and 3 attributes on one element. The root is a
// node itself, so nine children reach the bound and a tenth goes past it.
TEST(XmlWithinBounds, CountsNodesAndTheAttributesOfEach) {
    // Leaves the tag open, so that a row can close it or let the text end inside it. Each value is
    // an equals sign: three attributes hold six such signs, of which only the three outside the
    // quotes may count.
    auto withAttributes = [](int count) {
        std::string tag = "<r";
        for (int i = 0; i < count; ++i)
            tag += " a" + std::to_string(i) + "='='";
        return tag;
    };
    struct Row {
        const char* name;
        std::string text;
        bool within;
    };
    // In the row where every kind adds up, the declaration, document type, r, a, comment,
    // instruction and CDATA section make 7, and four more elements make 11, one too many. Without
    // the declaration it would be 10, so the declaration counts as a node. With the root, eight
    // elements and a cut-off comment the sum is 10, so the tag inside that comment must not count.
    const Row rows[] = {
        {"elements at the bound", "<r>" + repeated("<a/>", 9) + "</r>", true},
        {"one element more", "<r>" + repeated("<a/>", 10) + "</r>", false},
        {"an element cut off counts", "<r>" + repeated("<a/>", 9) + "<a", false},
        {"elements in a comment do not count", "<r><!--" + repeated("<a/>", 20) + "--></r>", true},
        {"comments at the bound", "<r>" + repeated("<!-- c -->", 9) + "</r>", true},
        {"one comment more", "<r>" + repeated("<!-- c -->", 10) + "</r>", false},
        {"processing instructions at the bound", "<r>" + repeated("<?a?>", 9) + "</r>", true},
        {"one processing instruction more", "<r>" + repeated("<?a?>", 10) + "</r>", false},
        {"CDATA sections at the bound", "<r>" + repeated("<![CDATA[x]]>", 9) + "</r>", true},
        {"one CDATA section more", "<r>" + repeated("<![CDATA[x]]>", 10) + "</r>", false},
        {"declaration, document type and elements add up",
         "<?xml version='1.0'?><!DOCTYPE r><r>" + repeated("<a/>", 7) + "</r>", true},
        {"every kind adds up",
         "<?xml version='1.0'?><!DOCTYPE r><r><a/><!----><?a?><![CDATA[]]>" + repeated("<a/>", 4) +
             "</r>",
         false},
        {"nodes after the root count", "<r/>" + repeated("<!---->", 10), false},
        {"a comment cut off counts", "<r>" + repeated("<a/>", 8) + "<!-- <a/>", true},
        {"a comment cut off is the last node", "<r>" + repeated("<a/>", 9) + "<!-- <a/>", false},
        {"text and references make no node", "<r>" + repeated("a&amp;&#65;\n", 50) + "</r>", true},
        {"attributes at the bound", withAttributes(3) + "/>", true},
        {"one attribute more", withAttributes(4) + "/>", false},
        {"a tag cut off counts its attributes", withAttributes(4), false},
        {"'=' in a value is no attribute", "<r a='==' b=\"==\" c='x'/>", true},
        {"namespace declarations are attributes", "<r xmlns='u' xmlns:p='v' p:a='' b=''/>", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(xmlWithinBounds(row.text, 1000, 4, 10, 3), row.within) << row.name;
}

// Entities that XML defines itself and character references stand for text; a reference to any
// other entity is a node of its own behind an external document type, and no peer sends one.
TEST(XmlWithinBounds, RefersOnlyToThePredefinedEntities) {
    struct Row {
        const char* name;
        std::string text;
        bool within;
    };
    // These documents are far below the default limits, so a refusal here comes from a reference.
    // The name up to the semicolon decides: ampx fails although it starts with amp.
    const Row rows[] = {
        {"the five predefined ones", "<r>A &amp; B &lt;&gt;&quot;&apos;</r>", true},
        {"character references", "<r>&#65;&#x42;&#x0a;</r>", true},
        {"in a quoted value", "<r a='&amp;&#65;' b=\"&lt;\"/>", true},
        {"an undeclared entity", "<r>&a;</r>", false},
        {"behind an external identifier", "<!DOCTYPE r SYSTEM 'x'><r>x&a;y</r>", false},
        {"after the root", "<!DOCTYPE r PUBLIC 'p' 'x'><r/>&a;", false},
        {"a name that starts like a predefined one", "<r>&ampx;</r>", false},
        {"in a quoted value too", "<!DOCTYPE r SYSTEM 'x'><r a='x&a;'/>", false},
        {"in the second quoted value", "<r a='&amp;' b=\"&b;\"/>", false},
        // The guard reads UTF-8 bytes: a name may start with any letter beyond ASCII.
        {"a name that starts beyond ASCII", "<!DOCTYPE r SYSTEM 'x'><r>x&\u00e9;y</r>", false},
        {"such a name in a quoted value", "<!DOCTYPE r SYSTEM 'x'><r a='x&\u00e9;'/>", false},
        {"a reference cut off at the end", "<r>&a", false},
        {"a lone '&' is left to the parser", "<r>a & b &</r>", true},
        {"in a comment", "<r><!-- &a; --></r>", true},
        {"in a processing instruction", "<r><?p &a;?></r>", true},
        {"in a CDATA section", "<r><![CDATA[&a;]]></r>", true},
        {"in the document type's identifier", "<!DOCTYPE r SYSTEM 'x&a;'><r/>", true},
        {"outside quotes in a tag is left to the parser", "<r &a;/>", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(xmlWithinBounds(row.text), row.within) << row.name;
}

// Pins the limits that hold when a caller passes none: depth 32, 10000 nodes with the root
// included, and 16 attributes on one element. The byte limit is inclusive: four bytes pass a limit
// of 4, five do not.
TEST(XmlWithinBounds, TheDefaultBounds) {
    EXPECT_TRUE(xmlWithinBounds("<r/>", 4));
    EXPECT_FALSE(xmlWithinBounds("<r/> ", 4));
    EXPECT_TRUE(xmlWithinBounds(repeated("<a>", 32)));
    EXPECT_FALSE(xmlWithinBounds(repeated("<a>", 33)));
    EXPECT_TRUE(xmlWithinBounds("<r>" + repeated("<a/>", 9999) + "</r>"));
    EXPECT_FALSE(xmlWithinBounds("<r>" + repeated("<a/>", 10000) + "</r>"));
    std::string tag = "<r";
    for (int i = 0; i < 16; ++i)
        tag += " a" + std::to_string(i) + "=''";
    EXPECT_TRUE(xmlWithinBounds(tag + "/>"));
    EXPECT_FALSE(xmlWithinBounds(tag + " b=''/>"));
    // The input the bounds exist for, taken in one pass.
    EXPECT_FALSE(xmlWithinBounds(repeated("<a>", 100000) + repeated("</a>", 100000)));
    // Tests width as the line above tests depth: 16,000,000 bytes of elements side by side, none
    // deeper than 1.
    EXPECT_FALSE(xmlWithinBounds(repeated("<a/>", 4000000)));
    EXPECT_TRUE(xmlWithinBounds("<r>" + repeated("<!---->", 9999) + "</r>"));
    EXPECT_FALSE(xmlWithinBounds("<r>" + repeated("<!---->", 10000) + "</r>"));
    // Floods of the other kinds of node, and of text, as large as a gui request may be.
    const std::size_t request = 16u << 20;
    // Each row is a prefix and one part that is repeated to fill the request. Only the text row is
    // expected to pass, which shows that size alone is no reason to refuse.
    const struct {
        const char* before;
        const char* part;
        bool within;
    } floods[] = {
        {"<!DOCTYPE r SYSTEM 'x'>", "&a;", false},
        {"", "<?a?>", false},
        {"", "<!---->", false},
        {"", "<![CDATA[]]>", false},
        {"", "A &amp; B&#65;", true},
    };
    // One buffer for all: a fresh one costs more to touch than the guard takes to read it.
    std::string text;
    text.reserve(request);
    for (const auto& row : floods) {
        text.assign(row.before);
        text += "<r>";
        const std::size_t start = text.size();
        const std::size_t part = std::strlen(row.part);
        // Leaves room for whole parts only and for the 4 bytes of the end tag. With the part of 5
        // bytes, start is 3, (16777216 - 3 - 4) / 5 * 5 is 16777205 and end is 16777208.
        const std::size_t end = start + (request - start - 4) / part * part;
        text += row.part;
        // Doubles the filled stretch in each turn by appending a copy of it. The last copy is cut
        // to the room left, which is still a multiple of part, so no part is split.
        while (text.size() < end)
            text.append(text, start, std::min(text.size() - start, end - text.size()));
        text += "</r>";
        // A longer text would be refused for its size, and the rows that expect a refusal would
        // then pass for the wrong reason.
        ASSERT_LE(text.size(), request);
        EXPECT_EQ(xmlWithinBounds(text, request), row.within) << row.part;
    }
}

// What QDom builds from a document: the deepest element, the nodes that are no text (elements,
// comments, processing instructions, CDATA sections, entity references and the document type),
// the elements among them and the most attributes on one element, entity references expanded as
// the parser expands them.
struct Built {
    bool parsed = false;
    int depth = 0;
    int nodes = 0;
    int elements = 0;
    // Already included in nodes; like elements, it only feeds the trace message.
    int references = 0;
    int attributes = 0;
};

// Adds what lies below node to built, which has to start at zero. depth is the number of elements
// above the children: a comment in the root element adds a node but no level.
void measure(const QDomNode& node, int depth, Built& built) {
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        int childDepth = depth;
        // A CDATA section answers isText() with true as well, hence its own test.
        if (!child.isText() || child.isCDATASection())
            ++built.nodes;
        if (child.isEntityReference())
            ++built.references;
        if (child.isElement()) {
            childDepth = depth + 1;
            ++built.elements;
            built.depth = std::max(built.depth, childDepth);
            // Keeps the largest count, not the sum, because the limit holds for one element.
            built.attributes = std::max(built.attributes, int(child.attributes().count()));
        }
        measure(child, childDepth, built);
    }
}

// The text goes in as Latin-1, one character for each byte. If parsing fails, the counts cover
// only what the document then holds.
Built built(const std::string& text) {
    QDomDocument document;
    Built result;
    result.parsed = document.setContent(QString::fromLatin1(text.data(), qsizetype(text.size())));
    measure(document, 0, result);
    // QDom keeps a document type object in every document; only a declared one is a node.
    if (!document.doctype().name().isEmpty())
        ++result.nodes;
    return result;
}

// The guard refuses every hostile document, on each of which QDom builds more than the bounds
// allow, and lets through every document of the size the peers exchange, on each of which QDom
// stays within them.
TEST(XmlWithinBounds, RefusesWhatQDomWouldBuildBeyondTheBounds) {
    for (const hostilexml::Document& row : hostilexml::documents()) {
        const Built qdom = built(row.text);
        SCOPED_TRACE(::testing::Message()
                     << row.name << ": QDom parsed " << qdom.parsed << ", depth " << qdom.depth
                     << ", " << qdom.nodes << " nodes, " << qdom.elements << " elements, "
                     << qdom.references << " entity references, at most " << qdom.attributes
                     << " attributes on one");
        EXPECT_EQ(xmlWithinBounds(row.text, 16u << 20), !row.hostile);
        // Repeats the guard's defaults, which the call above relies on, as it passes only the byte
        // limit. Whoever changes a default has to change it here too.
        const bool qdomWithin = qdom.depth <= 32 && qdom.nodes <= 10000 && qdom.attributes <= 16;
        // Checks the table itself: a row marked hostile that QDom keeps within the bounds would
        // prove nothing about the guard.
        EXPECT_EQ(qdomWithin, !row.hostile);
        EXPECT_TRUE(qdom.parsed);
    }
}

} // namespace
