// kxshm export: writes what is published under a management key as a manifest and one CSV data
// file per table, which publish reads back into the same segment bytes (apart from the face keys,
// which the manifest names only in comments so that the copy can be published under another key).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <set>
#include <sstream>

#include "commands.h"
#include "common.h"
#include "csv_writer.h"
#include "export_reader.h"
#include "key_option.h"
#include "mng_view.h"

namespace kxshm {
namespace {

// Copies a published set to disk in two phases. Run first resolves the key, reads the whole set
// into memory, chooses the data file names and builds the manifest text, so a refusal up to there
// leaves nothing on disk. Only then does it create the directories and write the CSV files, with
// the manifest last. The chosen names are passed to ManifestText and used again for writing, which
// keeps the manifest's data entries and the files in step.
const mode_t c_DirMode = 0750, c_FileMode = 0640;  // a copy is no more open than a default publish

struct ExportArgs {
    std::string dir;
    std::string key;
};

// A field that fills its whole width has no terminating zero, so the length is bounded by width.
std::string FixedText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        // n is the number of continuation bytes the lead byte calls for: 0xC3 gives 1, 0xE2 gives
        // 2, 0xF0 gives 3. The value 9 marks a byte that cannot start a character, such as 0x80 or
        // 0xFF.
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // Refuses a sequence cut off by the end of the text, before the loop below would index
        // past it: a lone 0xC3 in a one-byte string has i + n = 1, which equals the size.
        if (n == 9 || i + n >= s.size() + (n ? 0 : 1)) return false;
        for (size_t k = 1; k <= n; ++k)
            if (((unsigned char)s[i + k] >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

// Collects the manifest's texts so that one that TOML cannot hold (not UTF-8) is named.
class TomlTexts {
public:
    // Only the first bad text is kept, with its key in front for the message. Building goes on
    // regardless, so the caller must look at firstBad before using the manifest.
    void Check(const char* key, const std::string& value) {
        if (!ValidUtf8(value) && bad.empty()) bad = std::string(key) + " " + value;
    }
    // With omitEmpty an empty value leaves the key out of the table altogether; otherwise it is
    // written as an empty string.
    void Put(toml::table* t, const char* key, const std::string& value, bool omitEmpty = false) {
        if (omitEmpty && value.empty()) return;
        Check(key, value);
        t->insert(key, value);
    }
    const std::string& firstBad() const { return bad; }

private:
    std::string bad;
};

// A file name for the table id: bytes other than letters, digits, '.', '_' and '-' become '_',
// and a number keeps names apart that would otherwise be the same.
std::string DataFileName(const std::string& id, std::set<std::string>* used) {
    std::string base;
    // The cast matters: isalnum is undefined for the negative values that bytes above 0x7F have
    // where char is signed.
    for (char ch : id) base += isalnum((unsigned char)ch) || ch == '_' || ch == '-' || ch == '.' ? ch : '_';
    // Keeps the file from being hidden by a leading dot; an empty id becomes "_.csv".
    if (base.empty() || base[0] == '.') base = "_" + base;
    std::string name = base + ".csv";
    // insert both tests and claims the name. Ids "A/B" and "A_B" both reduce to "A_B", so the
    // first gets "A_B.csv" and the second "A_B-2.csv".
    for (int n = 2; !used->insert(name).second; ++n) name = base + "-" + std::to_string(n) + ".csv";
    return "data/" + name;
}

toml::table TableToml(const ExportedTable& t, const std::string& dataFile, TomlTexts* texts) {
    const ST_TblDef& d = t.info.def;
    toml::table tt;
    texts->Put(&tt, "id", t.info.Id());
    texts->Put(&tt, "number", t.info.No());
    texts->Put(&tt, "name", FixedText(d.TblName, sizeof d.TblName), true);
    texts->Put(&tt, "ac_type", FixedText(d.AcType, sizeof d.AcType), true);
    texts->Put(&tt, "text_name", FixedText(d.TextName, sizeof d.TextName), true);
    texts->Put(&tt, "xml_file_name", FixedText(d.XmlFileName, sizeof d.XmlFileName), true);
    tt.insert("data", dataFile);
    toml::array cols;
    for (size_t c = 0; c < t.info.columnNames.size(); ++c) {
        toml::table ct;
        texts->Put(&ct, "name", t.info.columnNames[c]);
        ct.insert("size", (int64_t)t.info.columnSizes[c]);
        // Inline tables keep each column on the columns line as { name, size } instead of a
        // separate [[...]] section per column.
        ct.is_inline(true);
        cols.push_back(std::move(ct));
    }
    tt.insert("columns", std::move(cols));
    toml::array patterns;
    for (const PatternInfo& p : t.info.patterns) {
        toml::table pt;
        texts->Put(&pt, "name", p.name);
        texts->Put(&pt, "condition", p.condition);
        toml::array params;
        for (const std::string& n : p.params) {
            // Array elements have no key for Put to insert under, so they are checked here
            // directly.
            texts->Check("params", n);
            params.push_back(n);
        }
        if (!params.empty()) pt.insert("params", std::move(params));
        if (p.indexed) pt.insert("index", true);
        texts->Put(&pt, "note", p.note, true);
        patterns.push_back(std::move(pt));
    }
    if (!patterns.empty()) tt.insert("pattern", std::move(patterns));
    return tt;
}

std::string ManifestText(const MngInfo& info, key_t key, const std::vector<ExportedGroup>& groups,
                         const std::vector<std::vector<std::string>>& dataFiles, std::string* bad) {
    // The TOML tree carries no comments, so they are gathered here as text, and the tree is
    // printed after them at the end.
    std::ostringstream head;
    head << "# The tables published under key " << KeyText(key) << ", exported by kxshm export.\n"
         << "# Publish this manifest to get the same segment bytes under any management key.\n";
    TomlTexts texts;
    toml::table root;
    root.insert("trace_level", (int64_t)info.traceLevel);
    toml::array ga;
    for (size_t g = 0; g < groups.size(); ++g) {
        const GroupRecord& r = groups[g].record;
        head << "# group " << groups[g].name;
        // The stored name is added only where it differs from the name the manifest uses for the
        // group.
        if (groups[g].name != r.name) head << " (stored as " << r.name << ")";
        head << ": face " << groups[g].face << " exported; its face keys were key_a = " << (long)r.keyA
             << " and key_b = " << (long)r.keyB << "\n";
        toml::table gt;
        texts.Put(&gt, "name", groups[g].name);
        toml::array ta;
        for (size_t t = 0; t < groups[g].tables.size(); ++t)
            ta.push_back(TableToml(groups[g].tables[t], dataFiles[g][t], &texts));
        if (!ta.empty()) gt.insert("table", std::move(ta));
        ga.push_back(std::move(gt));
    }
    root.insert("group", std::move(ga));
    *bad = texts.firstBad();
    head << "\n" << root << "\n";
    return head.str();
}

// Writes a new file (never one that exists, nor through a link). False with a message.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string* err) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, c_FileMode);
    if (fd < 0) {
        *err = path + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a short one continues from done. A return of 0 ends
        // the loop as a failure, since it would otherwise spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        done += (size_t)n;
    }
    // Some file systems report a delayed write error only at close, so the file counts as written
    // only once this succeeds.
    if (close(fd) != 0) {
        *err = path + ": " + strerror(errno);
        return false;
    }
    return true;
}

std::string TableCsv(const ExportedTable& t) {
    std::string out;
    // The header record comes first because the reader takes the column names from it; a table
    // without rows still gets this line.
    AppendCsvRecord(t.info.columnNames, &out);
    for (const std::vector<std::string>& row : t.rows) AppendCsvRecord(row, &out);
    return out;
}

int Run(const ExportArgs& a) {
    key_t key = 0;
    std::string err;
    if (!ResolveKey(a.key, &key, &err)) {
        Complain("export", err);
        return KX_EXIT_USAGE;
    }
    struct stat st;
    // lstat also sees a symbolic link that points nowhere. If it fails for another reason than a
    // missing name, mkdir below meets the same path and reports the error.
    if (lstat(a.dir.c_str(), &st) == 0) {
        Complain("export", a.dir + " exists; export writes a new directory");
        return KX_EXIT_USAGE;
    }
    MngInfo info;
    std::vector<ExportedGroup> groups;
    int status = ReadPublishedSet(key, &info, &groups, &err);
    if (status != KX_EXIT_OK) {
        Complain("export", err);
        return status;
    }
    // One set serves all groups because their files share the single data directory.
    std::set<std::string> used;
    std::vector<std::vector<std::string>> dataFiles(groups.size());
    size_t tables = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        for (const ExportedTable& t : groups[g].tables) dataFiles[g].push_back(DataFileName(t.info.Id(), &used));
        tables += groups[g].tables.size();
    }
    std::string bad;
    std::string manifest = ManifestText(info, key, groups, dataFiles, &bad);
    if (!bad.empty()) {
        Complain("export", "the text " + bad + " is not UTF-8, which a manifest cannot hold; nothing exported");
        return KX_EXIT_FAILED;
    }
    // The parent must be made before its data subdirectory. mkdir fails on an existing name, so a
    // directory that appeared since the lstat is not written into.
    if (mkdir(a.dir.c_str(), c_DirMode) != 0 || mkdir((a.dir + "/data").c_str(), c_DirMode) != 0) {
        Complain("export", a.dir + ": " + strerror(errno));
        return KX_EXIT_FAILED;
    }
    // The first failure stops both loops and skips the manifest, so a manifest.toml is begun only
    // after every data file it names is complete.
    bool ok = true;
    for (size_t g = 0; g < groups.size() && ok; ++g)
        for (size_t t = 0; t < groups[g].tables.size() && ok; ++t)
            ok = WriteNewFile(a.dir + "/" + dataFiles[g][t], TableCsv(groups[g].tables[t]), &err);
    if (ok) ok = WriteNewFile(a.dir + "/manifest.toml", manifest, &err);
    if (!ok) {
        Complain("export", err);
        return KX_EXIT_FAILED;
    }
    printf("exported %zu groups and %zu tables under key %s to %s\n", groups.size(), tables, KeyText(key).c_str(),
           a.dir.c_str());
    return KX_EXIT_OK;
}

}  // namespace

void AddExport(CLI::App& app, int* status) {
    // The callback runs after this function has returned; its copy of the shared pointer keeps
    // alive the strings that parsing fills in.
    auto a = std::make_shared<ExportArgs>();
    CLI::App* sub =
        app.add_subcommand("export", "Write what is published as a manifest and CSV data files in a new directory");
    sub->add_option("dir", a->dir, "Directory to create")->required();
    AddKeyOption(sub, &a->key);
    sub->callback([a, status] { *status = Run(*a); });
}

}  // namespace kxshm
