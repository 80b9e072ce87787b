// Reads the manifest with a size bound and scans it for the key parts and nesting the parser
// would recurse on.
#include "manifest_text.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shown_text.h"

namespace kxshm {
namespace {

const char* FileKind(mode_t m) {
    if (S_ISDIR(m)) return "a directory";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return nullptr;  // regular files and pipes are read
}

bool IsBareKeyByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Walks the text as the parser cuts it into strings, comments and the rest.
class ShapeScan {
public:
    ShapeScan(const std::string& path, const std::string& text, Problems* problems)
        : path(path), s(text), problems(problems) {}

    bool Run() {
        while (i < s.size()) {
            char c = s[i];
            if (c == '#') {
                while (i < s.size() && s[i] != '\n') ++i;
            } else if (c == '"' || c == '\'') {
                if (!Quoted(c)) return false;  // a quoted key part or a string value: no break in a dotted key
            } else if ((unsigned char)c >= 0x80) {
                // Outside strings and comments TOML is ASCII; the parser's handling of other bytes
                // there is not sound in every case, so they are refused before it sees them.
                return Refuse(ByteText(c) +
                              " outside a quoted string or comment; names and values other than "
                              "numbers and true/false must be quoted (\"...\")");
            } else if (c == '.') {
                if (++dots + 1 > ManifestLimits::c_MaxKeyParts) {
                    return Refuse("a key of more than " + std::to_string(ManifestLimits::c_MaxKeyParts) +
                                  " dotted parts; manifest keys have at most 3 (group.table.pattern)");
                }
                Step();
            } else if (c == '[' || c == '{') {
                dots = 0;
                if (++depth > ManifestLimits::c_MaxNesting) {
                    return Refuse("lists, tables or table headers nested more than " +
                                  std::to_string(ManifestLimits::c_MaxNesting) +
                                  " deep; a manifest needs at most 3 levels");
                }
                Step();
            } else {
                if (c == ']' || c == '}') depth -= depth > 0;
                if (!IsBareKeyByte(c) && c != ' ' && c != '\t') dots = 0;
                Step();
            }
        }
        return true;
    }

private:
    void Step() {
        if (s[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
        ++i;
    }
    bool Refuse(const std::string& what) {
        problems->Add({ShownText(path), line, (unsigned)(i - lineStart + 1)}, what);
        return false;
    }
    bool At(const char* three) const { return s.compare(i, 3, three) == 0; }
    // The parser skips the white space after a line-ending backslash with a test of every
    // character that is not sound for some beyond ASCII; such a character there is refused.
    bool LineEndingBackslashMeetsNonAscii() const {
        size_t j = i + 1;
        bool lineEnd = false;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) lineEnd |= s[j++] == '\n';
        return lineEnd && j < s.size() && (unsigned char)s[j] >= 0x80;
    }

    static std::string ByteText(char c) {
        char hex[16];
        snprintf(hex, sizeof hex, "byte 0x%02x", (unsigned char)c);
        return hex;
    }

    // From an opening quote to past the closing one. Multi-line strings end at the first run of
    // three quotes (up to two more quotes of the run belong to the string); single-line strings at
    // their quote or the end of the line; only basic (double-quoted) strings have escapes. False
    // (with a problem) where a string holds what the parser cannot take safely.
    bool Quoted(char q) {
        const char three[4] = {q, q, q, 0};
        bool multi = At(three);
        for (int k = 0; k < (multi ? 3 : 1); ++k) Step();
        while (i < s.size()) {
            if (q == '"' && s[i] == '\\') {
                if (multi && LineEndingBackslashMeetsNonAscii())
                    return Refuse(
                        "a line-ending backslash whose continued text starts with a byte beyond ASCII; "
                        "start the continued line with an ASCII character");
                Step();
                if (i < s.size()) Step();
                continue;
            }
            if (multi && At(three)) {
                for (int k = 0; k < 5 && i < s.size() && s[i] == q; ++k) Step();
                return true;
            }
            if (!multi && (s[i] == q || s[i] == '\n')) {
                if (s[i] == q) Step();
                return true;
            }
            Step();
        }
        return true;
    }

    const std::string& path;
    const std::string& s;
    Problems* problems;
    size_t i = 0, lineStart = 0;
    unsigned line = 1;
    unsigned dots = 0, depth = 0;
};

}  // namespace

// Every byte of the text: no control bytes but tab and line ends, and only well-formed UTF-8 that
// shows. TOML allows no other control bytes anywhere, and the parser's handling of some malformed
// input around bytes beyond ASCII is not sound, so the text it sees is clean first.
bool CheckManifestBytes(const std::string& path, const std::string& s, Problems* problems) {
    const unsigned char* u = (const unsigned char*)s.data();
    unsigned line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = u[i];
        size_t len = b < 0x80 ? 1 : ShownUtf8Length(u + i, s.size() - i);
        bool control = (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
        if (control || len == 0) {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02x", b);
            problems->Add({ShownText(path), line, (unsigned)(i - lineStart + 1)},
                          std::string(control ? "control byte " : "byte ") + hex +
                              (control ? ", which TOML allows nowhere; inside a double-quoted string write it as "
                                         "an escape (\\u00XX)"
                                       : " that is not part of well-formed UTF-8; save the manifest as UTF-8"));
            return false;
        }
        if (b == '\n') {
            ++line;
            lineStart = i + 1;
        }
        i += len;
    }
    return true;
}

bool CheckManifestShape(const std::string& path, const std::string& text, Problems* problems) {
    return CheckManifestBytes(path, text, problems) && ShapeScan(path, text, problems).Run();
}

std::string AsciiStandIn(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if ((unsigned char)c >= 0x80) c = 'x';
    return out;
}

bool ReadManifestText(const std::string& path, std::string* text, Problems* problems) {
    const std::string shown = ShownText(path);
    // "-" is standard input, which may be a pipe; any other path must be a regular file.
    const bool bStdin = path == "-";
    int fd = bStdin ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        problems->AddPlain(shown + ": cannot read the manifest: " + strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    if (const char* kind = bStdin ? nullptr : FileKind(st.st_mode)) {
        close(fd);
        problems->AddPlain(shown + ": is " + kind + ", not a manifest file; give the path of a TOML manifest");
        return false;
    }
    text->clear();
    char buf[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problems->AddPlain(shown + ": cannot read the manifest: " + strerror(errno));
            close(fd);
            return false;
        }
        if (got == 0) break;
        if (text->size() + (size_t)got > ManifestLimits::c_MaxBytes) {
            close(fd);
            problems->AddPlain(shown + ": the manifest is larger than " + std::to_string(ManifestLimits::c_MaxBytes) +
                               " bytes; it describes groups, tables and patterns, and the rows belong in data files");
            return false;
        }
        text->append(buf, (size_t)got);
    }
    close(fd);
    return CheckManifestShape(path, *text, problems);
}

}  // namespace kxshm
