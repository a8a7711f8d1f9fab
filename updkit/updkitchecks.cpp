/*
 * Checks the local side of an update: what version a file carries, whether two time stamps lie
 * close together and whether the current directory takes new files. Both version queries go
 * through packageNote, which opens the file anew on each call, walks its ELF sections with
 * FileReader and parses the JSON it finds. Whatever fails on the way ends as an empty text. The
 * only outside state is silentMode, which decides whether a missing write permission is shown to
 * the user.
 */
#include "updkitchecks.h"

#include "pxtoolbox.h"
#include "updkitbox.h"
#include "updkitstate.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// The packaging-metadata convention: owner "FDO", this type, the JSON text as descriptor.
constexpr std::uint32_t kPackageNoteType = 0xcafe1a7e;
// Limits the memory a section size taken from the file can claim.
constexpr std::size_t kMaxNoteSection = 64 * 1024;

// Owns the descriptor from construction to destruction, so an object must not be copied: both
// copies would close the same descriptor.
class FileReader {
public:
    explicit FileReader(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~FileReader() {
        if (fd >= 0)
            ::close(fd);
    }
    // True means that all size bytes have arrived. pread may deliver fewer than asked for, so the
    // loop goes on behind the part already read; an error or the end of the file before that makes
    // the whole read fail.
    bool read(std::uint64_t offset, void* out, std::size_t size) const {
        auto* bytes = static_cast<char*>(out);
        while (size > 0) {
            ssize_t r = ::pread(fd, bytes, size, static_cast<off_t>(offset));
            if (r <= 0)
                return false;
            bytes += r;
            offset += static_cast<std::uint64_t>(r);
            size -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool open() const { return fd >= 0; }

private:
    int fd;
};

// The JSON object of the file's package note; nothing when the file is no 64-bit ELF file,
// has no such note or the note is not a JSON object. Every size and offset from the file is
// checked before use.
std::optional<QJsonObject> packageNote(const char* path) {
    FileReader file(path);
    Elf64_Ehdr header{};
    // The fields are used without swapping bytes, hence little-endian files only. The entry size
    // must match the struct because section() steps by it, and a file without sections fails the
    // last test, as no index is below 0.
    if (!file.open() || !file.read(0, &header, sizeof header) ||
        std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    // Entries are 64 bytes each, so index 2 is read at e_shoff + 128.
    auto section = [&](unsigned index, Elf64_Shdr& out) {
        return file.read(header.e_shoff + std::uint64_t{index} * sizeof(Elf64_Shdr), &out,
                         sizeof out);
    };
    Elf64_Shdr names{};
    if (!section(header.e_shstrndx, names) || names.sh_size > (1u << 20))
        return std::nullopt;
    std::string nameTable(names.sh_size, '\0');
    if (!file.read(names.sh_offset, nameTable.data(), nameTable.size()))
        return std::nullopt;

    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr s{};
        if (!section(i, s) || s.sh_name >= nameTable.size())
            return std::nullopt;
        // A name that runs up to the end of the table still ends there, at the null that
        // std::string keeps behind its text.
        if (std::string(nameTable.c_str() + s.sh_name) != ".note.package")
            continue;
        // The first section of this name decides; a later one is not looked at.
        if (s.sh_type != SHT_NOTE || s.sh_size > kMaxNoteSection)
            return std::nullopt;
        std::string notes(s.sh_size, '\0');
        if (!file.read(s.sh_offset, notes.data(), notes.size()))
            return std::nullopt;
        // Name and descriptor are each filled up to a multiple of 4: 4 stays 4, 5 becomes 8. The
        // 32-bit sizes are widened first, so the sum cannot wrap.
        auto padded = [](std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; };
        // With a 12-byte header, a 4-byte name and a 5-byte descriptor, a note at 0 has its name
        // at 12, its descriptor at 16 and its successor at 24. Each step moves on by at least the
        // header, so the walk ends.
        for (std::uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note{};
            std::memcpy(&note, notes.data() + at, sizeof note);
            const std::uint64_t nameAt = at + sizeof note;
            const std::uint64_t descAt = nameAt + padded(note.n_namesz);
            const std::uint64_t next = descAt + padded(note.n_descsz);
            // This one test covers both copies below, since name and descriptor lie before next.
            if (next > notes.size())
                return std::nullopt;
            const std::string owner(notes.data() + nameAt, note.n_namesz);
            // The stored name size counts the closing null, so the comparison needs all four
            // characters.
            if (note.n_type == kPackageNoteType && owner == std::string("FDO", 4)) {
                std::string json(notes.data() + descAt, note.n_descsz);
                // Drops nulls that pad the descriptor. If there is nothing else, npos + 1 wraps to
                // 0, the text becomes empty and the parser rejects it.
                json.erase(json.find_last_not_of('\0') + 1);
                QJsonParseError error{};
                QJsonDocument document =
                    QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
                if (error.error != QJsonParseError::NoError || !document.isObject())
                    return std::nullopt;
                return document.object();
            }
            at = next;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The four numbers of a dotted version, each 0 to 65535, joined with commas; "" otherwise.
std::string commaVersion(const std::string& dotted) {
    std::vector<std::string> parts;
    split(dotted, ".", parts, 0);
    if (parts.size() != 4)
        return {};
    std::string out;
    for (const std::string& part : parts) {
        // Digits only rules out signs and blanks, and five of them keep strtol in range. 99999
        // gets through here and fails the limit below; 03 comes out as 3.
        if (part.empty() || part.size() > 5 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return {};
        const long value = std::strtol(part.c_str(), nullptr, 10);
        if (value > 65535)
            return {};
        out += (out.empty() ? "" : ",") + std::to_string(value);
    }
    return out;
}

// A field at a fixed place; what lies beyond the text's end reads as "".
std::string field(const std::string& text, std::size_t at, std::size_t length) {
    return at < text.size() ? text.substr(at, length) : std::string();
}

// Reads year, month, day, hour, minute and second from places 0, 4, 6, 8, 10 and 12 as local time
// and ignores what follows place 13. Nothing comes back when they form no valid date and time.
std::optional<qint64> secondsOf(const std::string& stamp) {
    const QDate date(stringToInt(field(stamp, 0, 4)), stringToInt(field(stamp, 4, 2)),
                     stringToInt(field(stamp, 6, 2)));
    const QTime time(stringToInt(field(stamp, 8, 2)), stringToInt(field(stamp, 10, 2)),
                     stringToInt(field(stamp, 12, 2)), 0);
    const QDateTime when(date, time, Qt::LocalTime);
    if (!when.isValid())
        return std::nullopt;
    return when.toSecsSinceEpoch();
}

} // namespace

// Only the presence of a package note counts here; none of its values is read.
std::string getInternalname(const char* path) {
    const auto note = packageNote(path);
    std::cout << "getInternalname(" << path << ")\n\n" << std::flush;
    // The structure version of a version record, which is always 1.0.
    return note ? intToString(0x00010000) : std::string();
}

std::string getFileVersion(const char* path) {
    const auto note = packageNote(path);
    if (!note || !note->value("version").isString())
        return {};
    return commaVersion(note->value("version").toString().toStdString());
}

// 1 when the stamps are less than an hour apart, in either order: 3599 seconds give 1, 3600 give
// 0. An unreadable stamp also gives 0.
int compareTimestamps(std::string first, std::string second) {
    const auto a = secondsOf(first);
    const auto b = secondsOf(second);
    if (!a || !b)
        return 0;
    const qint64 difference = *a > *b ? *a - *b : *b - *a;
    return difference < 3600 ? 1 : 0;
}

int isCurrentDirWritable() {
    // A unique probe name: neither a link planted under a fixed name nor a probe left over from
    // a crash can change the verdict.
    char probe[] = "this_dir_is_writable.XXXXXX";
    // mkostemp writes the name it chose over the X characters, which is why probe is a writable
    // array and unlink removes the very file created here.
    int fd = ::mkostemp(probe, O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe);
        return 1;
    }
    // Silent mode leaves out the box only; the result stays 0.
    if (!silentMode)
        showUpdkitBox(ANotifier::Icon::Critical,
                      QStringLiteral("Sie besitzen nicht die erforderlichen Rechte, um ein Update "
                                     "durchzuführen!\n\nBitte stellen Sie sicher, dass sie über "
                                     "ausreichende Berechtigungen verfügen.\n\nBei Problemen "
                                     "wenden Sie sich an den Produktsupport\n(") +
                          QString::fromLatin1(supportPageAddress) + QStringLiteral(")."));
    return 0;
}
