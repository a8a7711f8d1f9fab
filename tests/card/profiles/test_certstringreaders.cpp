// Both readers of the certificate string over one table: TCertDefaults (stdout lines, six values)
// and TPXCertTypeV1 (error entries and trace lines, every field).
#include "../cardtest.h"
#include "certstringfixture.h"
#include "tcertdefaults.h"
#include "tpxcerttypev1.h"
#include "tracelinetext.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using cardtest::entries;
using cardtest::Entry;
using certfixture::CertFields;
using certfixture::join;
using certfixture::splitEntries;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using StringMap = std::map<std::string, std::string>;

namespace {

// The modulus mixes upper and lower case hex digits, so the expected maps also show that the
// readers return the digits exactly as the writer got them. The serial number keeps its leading
// zero because it is handled as text. No field is empty, so a value that gets lost shows up as a
// difference.
const CertFields kFields{"0815",         "ST123",  "Meier",    "Anna Lena",
                         "c0ffeeC0FFEE", "010001", "20240401", "20290331"};

const std::string kLoc = "tpxcerttypev1:";
// These locations are compared character for character with the error entries, down to the double
// blank before convertToBin in kValue. getNextCertEntry has two overloads, one for a single value
// (kValue) and one for a tagged list (kList), and the location tells which of them reported the
// error.
const std::string kMap =
    kLoc + "certStringToMap(string certString, map<string,string> & resultMap)";
const std::string kValue = kLoc + "getNextCertEntry(const string certString,int &currentPos,"
                                  "string &resultStr, int  convertToBin)";
const std::string kList =
    kLoc + "getNextCertEntry(const string certString,int &currentPos,list<string> tagList, "
           "map<string,string> &resultMap, int convertToBin)";
const std::string kAnalyse =
    kLoc + "analyseCommonName(string &name, string &vName, string commonName)";
const std::string kInvalid = "Param certString has invalid Structure";
const std::string kAt = "Error recognized at position";
const std::string kStepFailed = "Call to method getNextCertEntry failed";
const std::string kTlvFailed = "Call to method tlvStructToMap failed";

// Maps are compared as a whole, so a missing key fails just like a surplus one. Nothing here comes
// from the CertInfo, issuer or subject entries, nor is the time zone included. That is why some
// rows below succeed for this reader while the full reader rejects the same string.
const StringMap kSix = {{"version", "5"},           {"certSerialNr", "0815"},
                        {"validSince", "20240401"}, {"validUntil", "20290331"},
                        {"pkMod", "c0ffeeC0FFEE"},  {"pkExp", "010001"}};

// The eight entries unfold into 26 keys. subjectTitle is empty in the string but must still be
// present as a key. subjectName and subjectVName have no sub-entry of their own: they are the two
// halves of subjectCommonName.
const StringMap kFull = {
    {"version", "5"},
    {"certSerialNr", "0815"},
    {"CERT_ALGO", "RSAWITHSHA1"},
    {"CERT_PADDING", "LEADINGZEROES"},
    {"CERT_KEY_LENGTH", "1024"},
    {"ISSUER_COUNTRY_NAME", "DE"},
    {"ISSUER_ORG_NAME", "HS"},
    {"ISSUER_ORG_UNIT", "HALDENFELD"},
    {"ISSUER_SERIAL_NR", "1080"},
    {"ISSUER_COMMON_NAME", "DEDADEVAZE"},
    {"validSince", "20240401"},
    {"validUntil", "20290331"},
    {"VALID_TIME_ZONE", "GMT+1:00"},
    {"SUBJECT_COUNTRY_NAME", "DE"},
    {"SUBJECT_ORG_NAME", "HALDENFELD"},
    {"SUBJECT_ORG_UNIT", "STUDIERENDER"},
    {"subjectID", "ST123"},
    {"subjectTitle", ""},
    {"subjectCommonName", "Meier,Anna Lena"},
    {"subjectName", "Meier"},
    {"subjectVName", "Anna Lena"},
    {"PK_ALGO", "RSAWITHSHA1"},
    {"PK_PADDING", "PKCS#1"},
    {"PK_KEY_LENGTH", "1024"},
    {"pkMod", "c0ffeeC0FFEE"},
    {"pkExp", "010001"},
};

// The writer's eight entries for kFields.
std::vector<std::string> goodEntries() {
    // The capture swallows what the writer prints. GoogleTest allows one stdout capture at a time,
    // so this function, and posOf and withEntry which call it, must not run while a test is
    // capturing.
    CaptureStdout();
    const std::string cert = certfixture::certString(kFields);
    GetCapturedStdout();
    return splitEntries(cert);
}

// Where entry k starts in the writer's string.
int posOf(std::size_t k) {
    // Positions count characters of the hex string, not bytes, which is how the readers report
    // them. posOf(0) is 0, and posOf(6) is the summed length of entries 0 to 5, so it is also the
    // full length of a string cut after six entries.
    const auto e = goodEntries();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < k; ++i)
        pos += e[i].size();
    return static_cast<int>(pos);
}

// k counts from 0 and has to be below the number of entries, as the index is not checked. The
// entries behind k stay intact but move if the new one has another length; posOf(k) itself still
// holds, since it adds up only what lies before k.
std::string withEntry(std::size_t k, const std::string& entry) {
    auto e = goodEntries();
    e[k] = entry;
    return join(e);
}

// Builds a list entry with the production writer, so that a test can leave out or add sub-entries
// and still have correct length fields. With convertToHex 1 the values are plain text and become
// hex; pass 0 for values that are hex digits already, such as C0FFEE.
std::string listEntry(const char* tag, std::list<std::string> values, int convertToHex = 1) {
    TCertDefaults d;
    std::string entry;
    EXPECT_EQ(d.makeCertListEntry(std::move(values), tag, entry, convertToHex), 1);
    return entry;
}

// Six sub-entries in fixed order, of which the fifth, the title, is empty and the sixth is the
// common name. With "Meier,Anna Lena" the values are the ones kFull expects for the subject.
std::string subjectWithCommonName(const std::string& commonName) {
    return listEntry("95", {"DE", "HALDENFELD", "STUDIERENDER", "ST123", "", commonName});
}

// A newline at the end does not produce an extra empty line, and empty text gives an empty vector,
// which is what none() stands for in the table.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The failure trace lines of the reader ("tpxcerttypev1(N): location: message"), without the
// line numbers; the success trace lines carry a text in place of the location.
std::vector<std::string> failureTraces(const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& line : lines(out)) {
        // The text is tested before it is dereferenced because traceLineText may yield nothing for
        // a line. The prefix check then sorts out success traces such as "name: Meier".
        const auto text = traceLineText(line, "tpxcerttypev1");
        if (text && text->starts_with("tpxcerttypev1:"))
            found.push_back(*text);
    }
    return found;
}

// One certificate string with the expectations for both readers side by side, because the two
// results may differ: the full reader needs fields that the other one does not look at.
struct Row {
    const char* name;
    // The string and the expectations are functions, not ready values. Many of them call
    // goodEntries, which runs the writer under a stdout capture, and this has to happen inside a
    // running test and not while kRows is being initialised.
    std::function<std::string()> make;
    // TCertDefaults::certStringToMap: every stdout line; result 1 gives kSix.
    int defaultsResult;
    std::function<std::vector<std::string>()> defaultsLines;
    // TPXCertTypeV1::certStringToMap: the error list; result 1 gives kFull.
    int v1Result;
    std::function<std::vector<Entry>()> v1Entries;
};

// GoogleTest finds this overload through the namespace of Row and uses it when it prints a
// parameter. Without it a row would be shown as a dump of its bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<std::string> none() {
    return {};
}
std::vector<Entry> noEntries() {
    return {};
}

// Takes long long so that sums of a position and a length can be passed without narrowing.
// Negative positions keep their sign, as in "-8".
std::string n(long long v) {
    return std::to_string(v);
}

// An entry starts with eight characters: tag, kind (73 for a value, 6D for a list) and a length in
// bytes as four hex digits. 9073000135 is therefore tag 90, one byte, 35, which is the character
// 5. A sub-entry has six characters in front of its value, a two-digit tag and a four-digit
// length. Replacing 9073 by 906D in the first entry changes nothing for either reader, and
// characters after the eighth entry are ignored.
const Row kRows[] = {
    {"writerOutput", [] { return join(goodEntries()); }, 1, none, 1, noEntries},
    {"blanksAnywhere",
     [] {
         // The size is taken before the character is added, so runs of two blanks and one blank
         // alternate: the size goes 0, 3, 5, 8, 10 and so on. With the leading blank, both readers
         // have to drop blanks at the front, inside tags and lengths, and at the end.
         std::string spaced;
         for (char c : join(goodEntries()))
             spaced += std::string(1, c) + (spaced.size() % 5 == 0 ? "  " : " ");
         return " " + spaced;
     },
     1, none, 1, noEntries},
    {"firstEntryKindIsList", [] { return withEntry(0, "906D000135"); }, 1, none, 1, noEntries},
    {"dataAfterTheEighthEntry", [] { return join(goodEntries()) + "FFFF0102"; }, 1, none, 1,
     noEntries},
    {"empty", [] { return std::string(); }, 0,
     [] {
         return std::vector<std::string>{
             "Error: 0.Param certString is empty string -> can not be analyzed "};
     },
     0,
     [] {
         return std::vector<Entry>{
             {kMap, 10, "Param certString is empty string and can not be analyzed.", ""}};
     }},
    {"blanksOnly", [] { return std::string("   "); }, 0,
     [] {
         // Blanks are removed before the test for an empty string, so three blanks lead to the
         // same message as no text at all.
         return std::vector<std::string>{
             "Error: 0.Param certString is empty string -> can not be analyzed "};
     },
     0,
     [] {
         return std::vector<Entry>{
             {kMap, 10, "Param certString is empty string and can not be analyzed.", ""}};
     }},
    {"shortHeader", [] { return std::string("907300"); }, 0,
     [] {
         // Six characters are fewer than the eight of a header, so the range named is 0 to 8. The
         // failing step is reported first and the caller second, hence two lines.
         return std::vector<std::string>{
             "Error: 0.Param certString has invalid Structure -> check between Pos 0,8",
             "Error: 1. Analyze CertString failed for: Version"};
     },
     0,
     [] {
         // In this reader the number of the second error follows the entry: 20 for entry 0, 30 for
         // entry 1, up to 90 for entry 7. The other reader counts the same steps from 1 to 8.
         return std::vector<Entry>{{kValue, 10, kInvalid, kAt + "0"},
                                   {kMap, 20, kStepFailed, "Trying to analyze :Version"}};
     }},
    {"shortValue", [] { return std::string("90730002") + "35"; }, 0,
     [] {
         // The header announces two bytes, so the value would cover characters 8 to 12, but the
         // text ends at 10. This message has no blank after "Pos", unlike the one for a bad
         // header, and the comparison is exact.
         return std::vector<std::string>{
             "Error: 1.Param certString has invalid Structure -> check between Pos8,12",
             "Error: 1. Analyze CertString failed for: Version"};
     },
     0,
     [] {
         // Error 20 marks a value that does not fit, 10 a header that does not. The position is
         // that of the value, 8, behind the header.
         return std::vector<Entry>{{kValue, 20, kInvalid, kAt + "8"},
                                   {kMap, 20, kStepFailed, "Trying to analyze :Version"}};
     }},
    {"lengthPastTheEnd",
     [] {
         auto e = goodEntries();
         // Characters 4 to 7 of an entry are its length field. The value itself is untouched, so
         // what fails is the announced length alone.
         e[1].replace(4, 4, "FFFF");
         return join(e);
     },
     0,
     [] {
         // FFFF bytes are 131070 characters, and that calculated end appears in the message
         // although it lies far behind the text. The start is the value of entry 1, eight
         // characters after its header begins.
         const int pos = posOf(1) + 8;
         return std::vector<std::string>{
             "Error: 1.Param certString has invalid Structure -> check between Pos" + n(pos) + "," +
                 n(pos + 2 * 0xFFFF),
             "Error: 2. Analyze CertString failed for: CertSerialNr"};
     },
     0,
     [] {
         return std::vector<Entry>{{kValue, 20, kInvalid, kAt + n(posOf(1) + 8)},
                                   {kMap, 30, kStepFailed, "Trying to analyze :CertSerialNr"}};
     }},
    {"signedLengthField", [] { return withEntry(0, "9073-00135"); }, 0,
     [] {
         // The length field reads "-001", which a plain number conversion would accept as -1. Both
         // readers must treat it as a broken header, hence the range 0,8 and not a range for the
         // value.
         return std::vector<std::string>{
             "Error: 0.Param certString has invalid Structure -> check between Pos 0,8",
             "Error: 1. Analyze CertString failed for: Version"};
     },
     0,
     [] {
         return std::vector<Entry>{{kValue, 10, kInvalid, kAt + "0"},
                                   {kMap, 20, kStepFailed, "Trying to analyze :Version"}};
     }},
    {"endsAfterTheSixthEntry",
     [] {
         auto e = goodEntries();
         e.resize(6);
         return join(e);
     },
     0,
     [] {
         // The text ends exactly where the seventh header should start, so pos equals the length
         // of the string and the range runs eight characters past it.
         const int pos = posOf(6);
         return std::vector<std::string>{
             "Error: 0.Param certString has invalid Structure -> check between Pos " + n(pos) +
                 "," + n(pos + 8),
             "Error: 7. Analyze CertString failed for: Subject PKInfo"};
     },
     0,
     [] {
         // Entry 6 is a list, so the error comes from the list overload. Its header failure has
         // number 10, as in the value overload.
         return std::vector<Entry>{{kList, 10, kInvalid, kAt + n(posOf(6))},
                                   {kMap, 80, kStepFailed, "Trying to analyze :Subject PKInfo"}};
     }},
    {"subEntryPastItsList", [] { return withEntry(2, "926D000301FFFF"); }, 0,
     [] {
         // The list holds three bytes, 01FFFF: a sub-entry header that promises FFFF bytes with
         // nothing behind it. The outer length is correct, so the range in the message is the six
         // characters of the list.
         const int pos = posOf(2) + 8;
         return std::vector<std::string>{"Error: 2. No valid TLV-Struct for value between Pos" +
                                             n(pos) + "," + n(pos + 6),
                                         "Error: 3. Analyze CertString failed for: CertInfo"};
     },
     0,
     [] {
         return std::vector<Entry>{{kList, 30, kTlvFailed, ""},
                                   {kMap, 40, kStepFailed, "Trying to analyze :CertInfo"}};
     }},
    {"emptyCertInfo", [] { return withEntry(2, "926D0000"); }, 1, none, 0,
     [] {
         // An empty list is well formed, and TCertDefaults returns nothing from CertInfo, so it
         // succeeds. The full reader needs the algorithm, padding and key length and fails.
         return std::vector<Entry>{{kList, 30, kTlvFailed, ""},
                                   {kMap, 40, kStepFailed, "Trying to analyze :CertInfo"}};
     }},
    {"validityWithoutUntil", [] { return withEntry(4, listEntry("94", {"20240401"})); }, 0,
     [] {
         // The list holds one sub-entry: six characters of header and 20240401 as 16 hex digits,
         // which makes 22. The missing end date is needed by both readers, so both fail here,
         // unlike in the next row.
         const int pos = posOf(4) + 8;
         return std::vector<std::string>{"Error: 2. No valid TLV-Struct for value between Pos" +
                                             n(pos) + "," + n(pos + 22),
                                         "Error: 5. Analyze CertString failed for: Validity"};
     },
     0,
     [] {
         return std::vector<Entry>{{kList, 30, kTlvFailed, ""},
                                   {kMap, 60, kStepFailed, "Trying to analyze :Validity"}};
     }},
    {"validityWithoutTimeZone",
     [] {
         return withEntry(4, listEntry("94", {"20240401", "20290331"}));
     },
     1, none, 0,
     [] {
         // The time zone is the third sub-entry and belongs to kFull but not to kSix, so its
         // absence stops this reader alone.
         return std::vector<Entry>{{kList, 30, kTlvFailed, ""},
                                   {kMap, 60, kStepFailed, "Trying to analyze :Validity"}};
     }},
    {"commonNameWithoutComma", [] { return withEntry(5, subjectWithCommonName("Meier")); }, 1, none,
     0,
     [] {
         // The string itself reads correctly here; the failure comes afterwards, when the common
         // name is split. It therefore has a number of its own, 72, next to the numbers of the
         // entries.
         return std::vector<Entry>{
             {kAnalyse, 30,
              "commonName cannot be devided into name, vName because seperator (,) is missing",
              "commonName:Meier"},
             {kMap, 72, "Call to method analyseCommonName failed", ""}};
     }},
    {"subjectPKWithoutExponent", [] { return withEntry(7, listEntry("97", {"C0FFEE"}, 0)); }, 0,
     [] {
         // The single sub-entry takes 12 characters, six of header and the six digits of C0FFEE,
         // which were passed as hex and not converted again.
         const int pos = posOf(7) + 8;
         return std::vector<std::string>{"Error: 2. No valid TLV-Struct for value between Pos" +
                                             n(pos) + "," + n(pos + 12),
                                         "Error: 8. Analyze CertString failed for: Subject PK"};
     },
     0,
     [] {
         return std::vector<Entry>{{kList, 30, kTlvFailed, ""},
                                   {kMap, 90, kStepFailed, "Trying to analyze :Subject PK"}};
     }},
};

class CertStringReaders : public testing::TestWithParam<Row> {};

// The string is made before the capture starts, and the expected lines are built after it ends,
// because both may capture stdout themselves. The stale key shows that the map is emptied on
// failure and that no old content is left on success.
TEST_P(CertStringReaders, DefaultsReader) {
    const Row& row = GetParam();
    const std::string cert = row.make();
    TCertDefaults d;
    StringMap m = {{"stale", "x"}};
    CaptureStdout();
    const int result = d.certStringToMap(cert, m);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(result, row.defaultsResult);
    EXPECT_EQ(lines(out), row.defaultsLines());
    EXPECT_EQ(m, result == 1 ? kSix : StringMap{});
}

TEST_P(CertStringReaders, FullReader) {
    const Row& row = GetParam();
    const std::string cert = row.make();
    TPXCertTypeV1 reader;
    StringMap m = {{"stale", "x"}};
    CaptureStdout();
    const int result = reader.certStringToMap(cert, m);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(result, row.v1Result);
    const std::vector<Entry> expected = row.v1Entries();
    EXPECT_EQ(entries(reader), expected);
    std::vector<std::string> expectedTraces;
    // Each error entry must also appear as a trace line, in the same order, made of location and
    // message. Number and description are not part of that text, so they are checked through the
    // entries alone.
    for (const Entry& e : expected)
        expectedTraces.push_back(e.location + ": " + e.message);
    EXPECT_EQ(failureTraces(out), expectedTraces);
    EXPECT_EQ(m, result == 1 ? kFull : StringMap{});
}

// The row names become parts of the test names, so they have to be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CertStringReaders, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TPXCertTypeV1, CommonNameSplitsAtTheFirstComma) {
    struct CnRow {
        const char* commonName;
        const char* name;
        const char* vName;
    };
    // An empty half is accepted on either side as long as the comma is there. Later commas belong
    // to the second half, and a blank behind the comma is kept, so " Jan" starts with one.
    const CnRow rows[] = {{"Meier,Anna,Lena", "Meier", "Anna,Lena"},
                          {",Anna", "", "Anna"},
                          {"Meier,", "Meier", ""},
                          {"van der Berg, Jan", "van der Berg", " Jan"}};
    for (const CnRow& row : rows) {
        TPXCertTypeV1 reader;
        // The presets differ from every expected value, so an empty half has to be written and
        // cannot just be left alone.
        std::string name = "x";
        std::string vName = "y";
        CaptureStdout();
        EXPECT_EQ(reader.analyseCommonName(name, vName, row.commonName), 1) << row.commonName;
        GetCapturedStdout();
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(vName, row.vName);
        EXPECT_TRUE(entries(reader).empty());

        // Through the whole reading the blanks of the text go in as bytes and come back.
        StringMap m;
        // Built ahead of the capture because withEntry captures stdout itself. In the hex text a
        // blank of the name is the byte 20, so removing blanks from the certificate string does
        // not touch it.
        const std::string cert = withEntry(5, subjectWithCommonName(row.commonName));
        CaptureStdout();
        EXPECT_EQ(reader.certStringToMap(cert, m), 1);
        GetCapturedStdout();
        EXPECT_EQ(m["subjectName"], row.name);
        EXPECT_EQ(m["subjectVName"], row.vName);
    }
}

TEST(TPXCertTypeV1, TracesTheCommonNameOnSuccess) {
    TPXCertTypeV1 reader;
    StringMap m;
    const std::string cert = join(goodEntries());
    CaptureStdout();
    ASSERT_EQ(reader.certStringToMap(cert, m), 1);
    std::vector<std::string> texts;
    for (const std::string& line : lines(GetCapturedStdout())) {
        const auto text = traceLineText(line, "tpxcerttypev1");
        // Stops at a line that is not a trace line, since the full output of a successful reading
        // should consist of the six texts below.
        ASSERT_TRUE(text) << line;
        texts.push_back(*text);
    }
    // The separator position counts from 0: "Meier" occupies 0 to 4, so the comma is at 5. The
    // first two texts differ by one blank and are separate trace lines.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"commonName:Meier,Anna Lena", "commonName: Meier,Anna Lena",
                                        "pos of seperator , in commonName: 5", "name: Meier",
                                        "vName: Anna Lena", "name: Meier, vName: Anna Lena"}));
}

// The sub-entries of a subject are matched to a list of six tags. A seventh does not count as an
// error, and the comparison with the whole of kFull shows that it leaves no key behind.
TEST(TPXCertTypeV1, SeventhSubjectSubEntryIsDropped) {
    TPXCertTypeV1 reader;
    StringMap m;
    const std::string cert =
        withEntry(5, listEntry("95", {"DE", "HALDENFELD", "STUDIERENDER", "ST123", "",
                                      "Meier,Anna Lena", "extra"}));
    CaptureStdout();
    const int result = reader.certStringToMap(cert, m);
    GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(m, kFull);
}

TEST(CertStringEntryReaders, NeverReadOutsideTheirText) {
    // Positions before the start or past the end are a header that does not fit.
    TCertDefaults d;
    TPXCertTypeV1 reader;
    const std::string text = "9073000135";
    // The text has ten characters. From 3 a header would end at 11, one too far; from 10 nothing
    // is left. With -8 the end would be 0 and so within the text, which means that the start has
    // to be checked as well.
    for (int pos : {-1, -8, 3, 10, 1 << 30}) {
        int at = pos;
        std::string value = "stale";
        CaptureStdout();
        EXPECT_EQ(d.getNextCertEntry(text, at, value, 1), 0) << pos;
        EXPECT_EQ(GetCapturedStdout(),
                  "Error: 0.Param certString has invalid Structure -> check between Pos " + n(pos) +
                      "," + n(pos + 8LL) + "\n");
        // On failure the position stays where it was, while the value and the map are emptied. The
        // loop relies on this when it passes the same variable on to the second reader.
        EXPECT_EQ(at, pos);
        EXPECT_EQ(value, "");
        StringMap m = {{"stale", "x"}};
        CaptureStdout();
        EXPECT_EQ(reader.getNextCertEntry(text, at, {}, m, 1), 0) << pos;
        GetCapturedStdout();
        EXPECT_EQ(at, pos);
        EXPECT_TRUE(m.empty());
    }
    // The counterpart that succeeds: eight characters of header and two of value move the position
    // to 10. With convertToBin 0 the value stays hex, 35, and does not become the character 5.
    int at = 0;
    std::string value;
    EXPECT_EQ(reader.getNextCertEntry(text, at, value, 0), 1);
    EXPECT_EQ(value, "35");
    EXPECT_EQ(at, 10);
}

TEST(CertStringFixture, EveryFamilyRowReadsBackThroughBothReaders) {
    for (const char* family : {"M4.3", "M4", "GPK8000", "GPK16000", "M3", "GPK2000"}) {
        // The modulus starts with a zero byte and mixes cases; both must survive writing and
        // reading, as a lost leading zero would change the length of the key.
        const CertFields f = certfixture::fixtureCertFields(family, "00A1b2", "03");
        CaptureStdout();
        const std::string cert = certfixture::certString(f);
        StringMap six;
        StringMap full;
        TCertDefaults d;
        TPXCertTypeV1 reader;
        EXPECT_EQ(d.certStringToMap(cert, six), 1) << family;
        EXPECT_EQ(reader.certStringToMap(cert, full), 1) << family;
        GetCapturedStdout();
        // Guards the comparisons below: with empty fixture fields they could hold although nothing
        // had been read.
        EXPECT_FALSE(f.certSerialNr.empty() || f.id.empty() || f.name.empty()) << family;
        EXPECT_EQ(six, (StringMap{{"version", "5"},
                                  {"certSerialNr", f.certSerialNr},
                                  {"validSince", f.validSince},
                                  {"validUntil", f.validUntil},
                                  {"pkMod", "00A1b2"},
                                  {"pkExp", "03"}}));
        EXPECT_EQ(full["subjectID"], f.id);
        EXPECT_EQ(full["subjectName"], f.name);
        EXPECT_EQ(full["subjectVName"], f.vName);
    }
    // An unknown family has to throw, so that a mistyped name does not quietly yield a record of
    // empty or default fields.
    EXPECT_THROW(certfixture::fixtureCertFields("M5", "00", "03"), std::runtime_error);
}

} // namespace
