/*
 * Keeps a configuration as a map of sections and moves it between memory and text files.
 * readConfigFile empties the map and passes each key line to newValue; lookups hand out copies,
 * and writeConfigFile rebuilds the whole text from the map and puts it in place by renaming a
 * finished file. Failed lookups, changes, reads and writes return 0 and record the reason with
 * setLastError. Those errors are separate from the sections, which are what clear() empties.
 */
#include "tconfigparser.h"

#include "pxtoolbox.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string location(const char* operation) {
    return std::string(".\\src\\tconfigparser.cpp:") + operation;
}

// Longest piece of a line handled at once; a longer line reads as several lines.
constexpr std::size_t maxPiece = 8190;

// One piece of the file: up to and including a line end, or maxPiece bytes. False at the end.
bool readPiece(std::FILE* file, std::string& piece) {
    piece.clear();
    int c = 0;
    // The size is tested before getc: the other way round, a full piece would take one more byte
    // from the file and lose it.
    while (piece.size() < maxPiece && (c = std::getc(file)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    // A blank line still holds its line end, so an empty piece means the end of the file or a read
    // error; readConfigFile tells the two apart with ferror.
    return !piece.empty();
}

// write may take only part of the data, so done marks where the next call goes on. An interrupted
// call is repeated, and a result of 0 counts as failure so that the loop cannot spin.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a new file beside target for the new content; -1 when none can be created.
int createSibling(const std::string& target, std::string& name, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Process id and counter keep processes and threads apart, for example
        // "app.cfg.tmp4711.0"; O_EXCL catches a leftover file of the same name, and the next
        // counter value is tried. The file lies beside the target because rename works only within
        // one file system.
        name = target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A second name for the existing file, so that the file itself never goes missing while it is
// replaced; link never replaces a backup that is there already.
void keepBackup(const std::string& fileName) {
    ::link(fileName.c_str(), (fileName + ".bak").c_str());
}

// Makes the folder's new entries (backup and renamed file) durable.
bool syncFolder(const std::string& fileName) {
    // "conf/app.cfg" gives "conf", "/app.cfg" gives "/", and a bare "app.cfg" gives the current
    // directory.
    const std::size_t slash = fileName.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : fileName.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot sync a folder says so with EINVAL: nothing more can be done.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}
} // namespace

TConfigParser::TConfigParser() = default;

TConfigParser::~TConfigParser() = default;

bool TConfigParser::isEmpty() {
    return sections.empty();
}

int TConfigParser::getSection(std::string section, Section& values) {
    auto it = sections.find(section);
    if (it == sections.end()) {
        values.clear();
        setLastError(location("getSection"), 0, "no such section : " + section, section);
        return 0;
    }
    values = it->second;
    return 1;
}

int TConfigParser::getValue(std::string section, std::string key, int exact, std::string& value) {
    // Keys that stand before the first section line of a file belong to the section with the empty
    // name. This overload refuses that name; the one without exact can reach it.
    if (section.empty()) {
        setLastError(location("getValue"), 0, "section name is empty", "");
        return 0;
    }
    if (exact != 0)
        return getValue(section, key, value);

    // When names differ only in letter case, the one that sorts last wins, whole.
    std::map<std::string, Section> upper;
    for (const auto& [name, pairs] : sections) {
        Section upperPairs;
        for (const auto& [k, v] : pairs)
            upperPairs[toUpper(k)] = v;
        // Sections are replaced, not merged: with "FRUIT" and "Fruit" both present, "Fruit" sorts
        // later, so the keys of "FRUIT" cannot be found here.
        upper[toUpper(name)] = std::move(upperPairs);
    }
    // The exact lookup works on the member sections, so the upper-case copy takes its place for
    // one call. The second swap brings back the original spelling, which writeConfigFile would
    // otherwise lose. Even this lookup therefore changes the object for a moment.
    std::swap(sections, upper);
    const int result = getValue(toUpper(section), toUpper(key), value);
    std::swap(sections, upper);
    return result;
}

int TConfigParser::getIntValue(std::string section, std::string key, int& value) {
    std::string text;
    const int result = getValue(section, key, text);
    // Runs after a failed lookup too, on an empty text, so only the return value tells a missing
    // key from a stored number.
    value = stringToInt(text);
    return result;
}

int TConfigParser::getValue(std::string section, std::string key, std::string& value) {
    Section pairs;
    if (getSection(section, pairs) == 0) {
        setLastError(location("getValue"), 1, "can not find section " + section, section);
        return 0;
    }
    auto it = pairs.find(key);
    // A missing key empties value, while a missing section above leaves it untouched; error
    // numbers 2 and 1 tell the cases apart.
    if (it == pairs.end()) {
        value.clear();
        setLastError(location("getValue"), 2, "can not find key " + key, key);
        return 0;
    }
    value = it->second;
    return 1;
}

int TConfigParser::readConfigFile(std::string fileName, int removeQuotes) {
    // The old configuration is dropped before the file is opened, so a file that cannot be opened
    // leaves an empty one.
    clear();
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr) {
        setLastError(location("readConfigFile"), 1, "can not read config file", fileName);
        return 0;
    }
    int result = 1;
    std::string current;
    std::string piece;
    while (readPiece(file, piece)) {
        strip(piece);
        // The length test skips blank lines and also guarantees two characters for the bracket
        // test, so that size() - 2 below cannot wrap round; "[]" selects the empty section name.
        if (piece.size() < 2 || piece[0] == '#')
            continue;
        if (piece.front() == '[' && piece.back() == ']') {
            // Only remembers the name: newValue creates the section at its first key, so a header
            // without keys is not stored.
            current = piece.substr(1, piece.size() - 2);
            strip(current);
            continue;
        }
        // The first equals sign divides the line: "url=a=b" gives key "url" and value "a=b".
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            setLastError(location("readConfigFile"), 2, "invalid line", piece);
            // Reading stops here, but the values from the lines before stay in memory, unlike
            // after a read error.
            result = 0;
            break;
        }
        std::string key = piece.substr(0, equals);
        std::string value = piece.substr(equals + 1);
        strip(key);
        strip(value);
        // Takes off one pair of quotes after stripping, so spaces inside them survive. The length
        // test keeps a lone quote character from counting as both ends.
        if (removeQuotes != 0 && value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With replace 1 a repeated key takes its last value, and a section that appears twice
        // collects the keys of both.
        newValue(current, key, value, 1);
    }
    // A folder opens like a file and reads as nothing: that, or any read error, is no
    // configuration.
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed) {
        clear();
        setLastError(location("readConfigFile"), 1, "can not read config file", fileName);
        return 0;
    }
    return result;
}

int TConfigParser::writeConfigFile(std::string fileName) {
    // The text comes from the maps alone: sections and keys appear in sorted order, and comments
    // or removed quotes of a file read earlier do not return.
    std::string content;
    for (const auto& [name, pairs] : sections) {
        content += "[" + name + "]\n";
        for (const auto& [key, value] : pairs)
            content += key + "=" + value + "\n";
        content += "\n";
    }

    // The new content goes to a file of its own first, so that a failed write leaves the old
    // file and its backup as they were.
    struct stat old {};
    const bool exists = ::stat(fileName.c_str(), &old) == 0;
    std::string temporary;
    const int fd = createSibling(fileName, temporary, 0666);
    bool written = fd >= 0;
    bool renamed = false;
    if (written) {
        // The mode given to open is cut by the umask, so the old file's permissions are set
        // explicitly.
        if (exists)
            written = ::fchmod(fd, old.st_mode & 07777) == 0;
        // The content is synced before the rename, so that the final name does not come to stand
        // for data not yet on disk.
        written = written && writeAll(fd, content) && ::fsync(fd) == 0;
        // close comes first in the condition so that it runs even after a failed write.
        written = ::close(fd) == 0 && written;
    }
    if (written) {
        // The backup must be linked before the rename: afterwards fileName already stands for the
        // new content.
        if (exists && S_ISREG(old.st_mode) && ::access(fileName.c_str(), R_OK) == 0)
            keepBackup(fileName);
        written = ::rename(temporary.c_str(), fileName.c_str()) == 0;
        // From here the temporary name is gone and must not be unlinked. If syncing the folder
        // then fails, the result is 0 although the new content is in place.
        renamed = written;
        written = written && syncFolder(fileName);
    }
    if (!written) {
        if (fd >= 0 && !renamed)
            ::unlink(temporary.c_str());
        setLastError(location("writeConfigFile"), 1, "can not write config file", fileName);
        return 0;
    }
    return 1;
}

int TConfigParser::newSection(std::string section, int replace) {
    if (replace == 0 && sections.count(section) != 0) {
        setLastError(location("newSection"), 1, "there is already a section with that name",
                     section);
        return 0;
    }
    // With replace set, an existing section loses all its keys.
    sections[section] = Section();
    return 1;
}

int TConfigParser::newValue(std::string section, std::string key, std::string value, int replace) {
    Section pairs;
    if (getSection(section, pairs) == 0)
        newSection(section, 1);
    // pairs is a copy, emptied by getSection when the section is missing, so a new section always
    // passes this test.
    if (replace == 0 && pairs.count(key) != 0) {
        setLastError(location("newValue"), 1, "there is already a key with that name", key);
        return 0;
    }
    sections[section][key] = std::move(value);
    return 1;
}

int TConfigParser::setValue(std::string section, std::string key, std::string value, int replace) {
    return newValue(std::move(section), std::move(key), std::move(value), replace);
}

int TConfigParser::deleteSection(std::string section) {
    // Erasing an unknown name changes nothing and still counts as success; deleteValue, in
    // contrast, fails for an unknown section but not for an unknown key.
    sections.erase(section);
    return 1;
}

int TConfigParser::deleteValue(std::string section, std::string key) {
    Section pairs;
    if (getSection(section, pairs) == 0) {
        setLastError(location("deleteValue"), 1, "no such section", section);
        return 0;
    }
    sections[section].erase(key);
    return 1;
}

// Flattens the sections into one map: prefix "cfg", section "Fruit" and key "Apple" give
// "cfg.Fruit.Apple". Names that contain dots can coincide, and then the later section's value
// stays.
int TConfigParser::getAllValues(std::string prefix, Section& values) {
    values.clear();
    for (const auto& [name, pairs] : sections)
        for (const auto& [key, value] : pairs)
            values[prefix + "." + name + "." + key] = value;
    return 1;
}

int TConfigParser::clear() {
    sections.clear();
    return 1;
}

int TConfigParser::dump() {
    for (const auto& [name, pairs] : sections) {
        std::cout << "[" << name << "]" << std::endl;
        for (const auto& [key, value] : pairs)
            std::cout << "   " << key << " = " << value << std::endl;
    }
    return 1;
}

int TConfigParser::runSelfTest() {
    int failedCheck = 0;
    return selfTest(failedCheck);
}

int TConfigParser::lock() {
    return 1;
}

int TConfigParser::unlock() {
    return 1;
}

void TConfigParser::getErrorDump(std::string& dump, int clearAfter, std::string separator) {
    TPXError::getErrorDump(dump, 0, separator);
    // The qualified name matters: plain clear() would empty the sections and leave the errors.
    if (clearAfter != 0)
        TPXError::clear();
}

// Works on this object itself: its sections are cleared, and after success it holds the content of
// selftest.cfg. On failure failedCheck receives the source line of the check.
int TConfigParser::selfTest(int& failedCheck) {
    failedCheck = 0;
    auto group = [](const char* name) { std::cout << "testing " << name << "()..." << std::endl; };
    auto passed = [] { std::cout << "OK" << std::endl; };
    auto fail = [&failedCheck](int check) {
        std::cout << "FALSE" << std::endl;
        failedCheck = check;
        return 0;
    };
// A macro, because the return must leave selfTest and __LINE__ must be that of the check, neither
// of which a lambda could do.
#define CONFIG_SELFTEST_CHECK(condition)                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return fail(__LINE__);                                                                 \
    } while (0)

    Section pairs;
    std::string value;

    group("newSection");
    clear();
    CONFIG_SELFTEST_CHECK(newSection("Fruit", 1) == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 && pairs.empty());
    passed();

    group("newValue");
    clear();
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "red", 1) == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 && (pairs == Section{{"Apple", "red"}}));
    clear();
    CONFIG_SELFTEST_CHECK(newSection("Fruit", 1) == 1);
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "red", 1) == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 && (pairs == Section{{"Apple", "red"}}));
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "red", 1) == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 && pairs.size() == 1);
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "green", 0) == 0);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 && (pairs == Section{{"Apple", "red"}}));
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "green", 1) == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 &&
                          (pairs == Section{{"Apple", "green"}}));
    passed();

    group("getValue");
    clear();
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Banana", "yellow", 1) == 1);
    CONFIG_SELFTEST_CHECK(getValue("Fruit", "Banana", value) == 1 && value == "yellow");
    CONFIG_SELFTEST_CHECK(getValue("Fruit", "banana", value) == 0);
    CONFIG_SELFTEST_CHECK(getValue("Fruit", "banana", 0, value) == 1 && value == "yellow");
    // Repeated after the lookup without letter case to show that the original names are back in
    // place.
    CONFIG_SELFTEST_CHECK(getValue("Fruit", "Banana", value) == 1 && value == "yellow");
    passed();

    group("deleteValue");
    clear();
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "red", 1) == 1);
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Cherry", "dark", 1) == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 &&
                          (pairs == Section{{"Apple", "red"}, {"Cherry", "dark"}}));
    CONFIG_SELFTEST_CHECK(deleteValue("Fruit", "Apple") == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 1 &&
                          (pairs == Section{{"Cherry", "dark"}}));
    passed();

    group("deleteSection");
    clear();
    CONFIG_SELFTEST_CHECK(newValue("Fruit", "Apple", "red", 1) == 1);
    CONFIG_SELFTEST_CHECK(deleteSection("Fruit") == 1);
    CONFIG_SELFTEST_CHECK(getSection("Fruit", pairs) == 0);
    passed();

    group("readConfigFile");
    CONFIG_SELFTEST_CHECK(readConfigFile("selftest.cfg", 1) == 1);
    dump();
    passed();

#undef CONFIG_SELFTEST_CHECK
    return 1;
}
