#include "pxxmlguard.h"

#include "hostilexml.h"

#include <QDomDocument>
#include <gtest/gtest.h>

#include <string>

namespace {

using hostilexml::repeated;

TEST(XmlWithinBounds, CountsOnlyElementNesting) {
    struct Row {
        const char* name;
        std::string text;
        bool within;
    };
    const Row rows[] = {
        {"flat", "<r><a>x</a><b/></r>", true},
        {"at the bound", repeated("<a>", 4) + repeated("</a>", 4), true},
        {"one deeper", repeated("<a>", 5) + repeated("</a>", 5), false},
        {"siblings do not add up", "<r>" + repeated("<a><b/></a>", 50) + "</r>", true},
        {"self-closing tags", "<r>" + repeated("<a/>", 50) + "</r>", true},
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

TEST(XmlWithinBounds, CountsElementsAndTheAttributesOfEach) {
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
    const Row rows[] = {
        {"elements at the bound", "<r>" + repeated("<a/>", 9) + "</r>", true},
        {"one element more", "<r>" + repeated("<a/>", 10) + "</r>", false},
        {"an element cut off counts", "<r>" + repeated("<a/>", 9) + "<a", false},
        {"elements in a comment do not count", "<r><!--" + repeated("<a/>", 20) + "--></r>", true},
        {"attributes at the bound", withAttributes(3) + "/>", true},
        {"one attribute more", withAttributes(4) + "/>", false},
        {"a tag cut off counts its attributes", withAttributes(4), false},
        {"'=' in a value is no attribute", "<r a='==' b=\"==\" c='x'/>", true},
        {"namespace declarations are attributes", "<r xmlns='u' xmlns:p='v' p:a='' b=''/>", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(xmlWithinBounds(row.text, 1000, 4, 10, 3), row.within) << row.name;
}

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
    EXPECT_FALSE(xmlWithinBounds(repeated("<a/>", 4000000)));
}

// What QDom builds from a document: the deepest element, the elements and the most attributes
// on one of them, entity references expanded as the parser expands them.
struct Built {
    bool parsed = false;
    int depth = 0;
    int elements = 0;
    int attributes = 0;
};

void measure(const QDomNode& node, int depth, Built& built) {
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        int childDepth = depth;
        if (child.isElement()) {
            childDepth = depth + 1;
            ++built.elements;
            built.depth = std::max(built.depth, childDepth);
            built.attributes = std::max(built.attributes, int(child.attributes().count()));
        }
        measure(child, childDepth, built);
    }
}

Built built(const std::string& text) {
    QDomDocument document;
    Built result;
    result.parsed = document.setContent(QString::fromLatin1(text.data(), qsizetype(text.size())));
    measure(document, 0, result);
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
                     << ", " << qdom.elements << " elements, at most " << qdom.attributes
                     << " attributes on one");
        EXPECT_EQ(xmlWithinBounds(row.text, 16u << 20), !row.hostile);
        const bool qdomWithin = qdom.depth <= 32 && qdom.elements <= 10000 && qdom.attributes <= 16;
        EXPECT_EQ(qdomWithin, !row.hostile);
        EXPECT_TRUE(qdom.parsed);
    }
}

} // namespace
