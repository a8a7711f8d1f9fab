#include "pxxmlguard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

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
        {"document type with an internal subset",
         "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e '<a><a>'>]><r/>", true},
        {"end tags past the root", "</a></a></a>" + repeated("<a>", 4), true},
        {"empty", "", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(xmlWithinBounds(row.text, 1000, 4), row.within) << row.name;
}

TEST(XmlWithinBounds, SizeAndTheDefaultDepth) {
    EXPECT_TRUE(xmlWithinBounds("<r/>", 4));
    EXPECT_FALSE(xmlWithinBounds("<r/> ", 4));
    EXPECT_TRUE(xmlWithinBounds(repeated("<a>", xmlMostDepth)));
    EXPECT_FALSE(xmlWithinBounds(repeated("<a>", xmlMostDepth + 1)));
    // The input the bound exists for, taken in one pass.
    EXPECT_FALSE(xmlWithinBounds(repeated("<a>", 100000) + repeated("</a>", 100000)));
}

} // namespace
