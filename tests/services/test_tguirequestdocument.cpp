// The gui server's request bodies: the method and the data of a signature request.
#include "tguirequestdocument.h"

#include "hostilexml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using R = TGUIRequestDocument::Result;

TEST(TGUIRequestDocument, MethodName) {
    struct Row {
        const char* name;
        std::string request;
        R result;
        std::string method;
    } rows[] = {
        {"signature", "<r><name>digitalsignature</name></r>", R::ok, "digitalsignature"},
        {"root name not looked at", "<x><y/><name>authentication</name></x>", R::ok,
         "authentication"},
        {"latin-1 byte", "<r><name>m\xe4h</name></r>", R::ok, "m\xe4h"},
        {"not xml", "name=digitalsignature", R::notXml, ""},
        {"empty", "", R::notXml, ""},
        {"no name", "<r><method>x</method></r>", R::noName, ""},
        {"name deeper down", "<r><a><name>x</name></a></r>", R::noName, ""},
        {"name not an element", "<r><?name x?></r>", R::nameNotElement, ""},
    };
    for (const Row& row : rows) {
        std::string method;
        std::string detail;
        EXPECT_EQ(TGUIRequestDocument::methodName(row.request, method, detail), row.result)
            << row.name;
        EXPECT_EQ(method, row.method) << row.name;
        EXPECT_EQ(detail.empty(), row.result != R::notXml) << row.name;
    }
}

TEST(TGUIRequestDocument, SignatureData) {
    const std::string head = "<request><name>digitalsignature</name><params><document>";
    const std::string tail = "</document></params></request>";
    struct Row {
        const char* name;
        std::string request;
        R result;
        std::string data;
    } rows[] = {
        {"one line", head + "AAEC" + tail, R::ok, std::string("\x00\x01\x02", 3)},
        {"lines joined", head + "AAEC\nAwQF\n/w==" + tail, R::ok,
         std::string("\x00\x01\x02\x03\x04\x05\xff", 7)},
        {"last line ended", head + "AAEC\nAwQF\n" + tail, R::ok,
         std::string("\x00\x01\x02\x03\x04\x05", 6)},
        {"text of nested markup", head + "AA<![CDATA[EC]]>" + tail, R::ok,
         std::string("\x00\x01\x02", 3)},
        {"empty body", "", R::empty, ""},
        {"not xml", head + "AAEC", R::notXml, ""},
        {"empty document", head + tail, R::noDocument, ""},
        {"no params", "<request><name>digitalsignature</name><document>AAEC</document></request>",
         R::noDocument, ""},
        {"no document", "<request><params><doc>AAEC</doc></params></request>", R::noDocument, ""},
        {"not base64", head + "AA!C" + tail, R::notBase64, ""},
        {"a bad line among good ones", head + "AAEC\nA\nAwQF" + tail, R::notBase64, ""},
        {"latin-1 letter",
         head +
             "AA\xe4"
             "C" +
             tail,
         R::notBase64, ""},
    };
    for (const Row& row : rows) {
        std::string data = "left over";
        EXPECT_EQ(TGUIRequestDocument::signatureData(row.request, data), row.result) << row.name;
        EXPECT_EQ(data, row.data) << row.name;
    }
}

// Hostile documents are not parsed and read as no XML, though each names a signature request
// and carries data to sign; the documents of a real size are read.
TEST(TGUIRequestDocument, HostileDocumentsReadAsNoXml) {
    for (const hostilexml::Document& row : hostilexml::documents()) {
        SCOPED_TRACE(row.name);
        const TGUIRequestDocument document(row.text);
        std::string method, detail, data;
        EXPECT_EQ(document.methodName(method, detail), row.hostile ? R::notXml : R::ok);
        EXPECT_EQ(document.signatureData(data), row.hostile ? R::notXml : R::ok);
        if (row.hostile) {
            EXPECT_EQ(detail, "error document beyond the bounds of a request in line 0");
        } else {
            EXPECT_EQ(method, "digitalsignature");
            EXPECT_FALSE(data.empty());
        }
    }
}

} // namespace
