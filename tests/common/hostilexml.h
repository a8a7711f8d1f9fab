// Documents that a hostile peer may send, each made to hold a parser that trusts it, beside
// documents of the size the peers really exchange. Every one carries the fields the readers
// look for (a gui request's method and data, a portal answer's session id, an update reply's
// file name), so a reader that parsed a hostile one would find a request, a session and a file.
#pragma once

#include <string>
#include <vector>

namespace hostilexml {

inline std::string repeated(const std::string& part, int times) {
    std::string out;
    out.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// The readers' fields, as children of the document element; more goes into the portal's data.
inline std::string fields(const std::string& moreData = "") {
    return "<name>digitalsignature</name><params><document format='base64'>AAEC</document>"
           "</params><response><data><sessionid>S1</sessionid>" +
           moreData + "</data></response><filename>f</filename>";
}

// Base64 lines of 64 characters, as the gui server and the update server send a file.
inline std::string base64Lines(int lines) {
    return repeated(std::string(64, 'A') + "\n", lines);
}

struct Document {
    const char* name;
    std::string text;
    bool hostile;
};

inline std::vector<Document> documents() {
    const std::string deep = repeated("<a>", 40) + repeated("</a>", 40);
    std::string entityChain = "<!DOCTYPE r [<!ENTITY d0 '<a/>'>";
    for (int i = 1; i <= 40; ++i)
        entityChain +=
            "<!ENTITY d" + std::to_string(i) + " '<a>&d" + std::to_string(i - 1) + ";</a>'>";
    entityChain += "]><r>" + fields() + "&d40;</r>";
    const std::string entityFlood = "<!DOCTYPE r [<!ENTITY e0 '" + repeated("<a/>", 20) +
                                    "'><!ENTITY e1 '" + repeated("&e0;", 20) + "'>]><r>" +
                                    fields() + repeated("&e1;", 30) + "</r>";
    std::string attributes = "<r";
    for (int i = 0; i < 100; ++i)
        attributes += " a" + std::to_string(i) + "=''";
    attributes += ">" + fields() + "</r>";
    const std::string application =
        "<application><name>A &amp; B</name><profile><urls><start>https://a.example/</start></urls>"
        "<start><urls>https://a.example/</urls></start><basis><urls>https://a.example/app"
        "</urls></basis><sessionid><urls>A1</urls></sessionid><logoff>https://a.example/"
        "logoff</logoff></profile></application>";
    // Ten thousand nodes is the bound: each flood goes past it with nodes that QDom builds.
    const int pastTheBound = 10001;
    return {
        {"references to undeclared entities behind an external identifier",
         "<!DOCTYPE r SYSTEM 'x'><r>" + fields() + repeated("&a;", pastTheBound) + "</r>", true},
        {"comments", "<r>" + fields() + repeated("<!---->", pastTheBound) + "</r>", true},
        {"processing instructions", "<r>" + fields() + repeated("<?a?>", pastTheBound) + "</r>",
         true},
        {"CDATA sections", "<r>" + fields() + repeated("<![CDATA[]]>", pastTheBound) + "</r>",
         true},
        {"nodes of every kind that add up",
         "<r>" + fields() + repeated("<a/><!----><?a?><![CDATA[]]>", pastTheBound / 4) + "</r>",
         true},
        {"quote in a comment of the internal subset",
         "<!DOCTYPE r [<!-- ' -->]><r>" + fields() + deep + "</r><!-- ' ] -->", true},
        {"quote in a processing instruction of the internal subset",
         "<!DOCTYPE r [<?pi ' ?>]><r>" + fields() + deep + "</r><!-- ' ] -->", true},
        {"entities whose text nests elements", entityChain, true},
        {"entities whose text multiplies elements", entityFlood, true},
        {"attributes on one element", attributes, true},
        {"flat siblings", "<r>" + fields() + repeated("<a/>", 10001) + "</r>", true},
        {"deep nesting", "<r>" + fields() + deep + "</r>", true},
        {"deep nesting after a plain document type", "<!DOCTYPE r><r>" + fields() + deep + "</r>",
         true},
        {"plain document type",
         "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>" + fields() +
             "</response>",
         false},
        {"document type with a system identifier",
         "<!DOCTYPE r SYSTEM \"r[1].dtd\"><r>" + fields() + "</r>", false},
        {"application list of 200 applications",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><portal>" +
             fields("<applications>" + repeated(application, 200) +
                    "</applications><guiserver><host>g</host><port>1</port><mode>SSL</mode>"
                    "</guiserver>") +
             "</portal>",
         false},
        {"text with the predefined entities and character references",
         "<r>" + fields() + "<note a='A &amp; B'>" +
             repeated("A &amp; B &lt;&gt;&quot;&apos;&#65;&#x42;\n", 20000) + "</note></r>",
         false},
        {"gui request with 256 KiB to sign",
         "<request><name>digitalsignature</name><params><document format='base64'>" +
             base64Lines(4096) + "</document></params>" + fields() + "</request>",
         false},
        {"update reply with a 256 KiB file",
         "<?xml version='1.0' encoding='ISO-8859-1'?><!DOCTYPE response><response>" + fields() +
             "<data>" + base64Lines(4096) + "</data></response>",
         false},
    };
}

} // namespace hostilexml
