// publish refuses bad input with a message naming file, line and column, exits 2, and leaves
// every segment as it was (and creates none under a fresh key). Refusals that depend on what is
// already published (a face too small, too many groups, a held lock) exit 3, also changing nothing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <fstream>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

// Base manifest that the m.toml cases edit and the fixture publishes. Expected messages quote
// positions in it, such as 16:13 for the condition, so inserting or removing a line here shifts
// the numbers in c_Cases.
const char* const c_Manifest = kxtool::c_ItemManifest;

// Base data file. The columns quoted in messages count bytes from 1 with tabs included: in the
// line of A02, NAME starts at 5 and PRICE at 9, which is why a bad price is reported at 3:9.
const char c_Items[] = "CODE\tNAME\tPRICE\nA01\tPEN\t100\nA02\tINK\t250\n";

// One bad input: the base files with one text replaced, and the messages publish must give.
struct BadCase {
    // Shown only in the failure trace, to tell which entry of the table broke.
    const char* name;
    const char* file;  // "m.toml" or "items.tsv"
    // The text from must occur in the base file, and only its first occurrence is replaced. These
    // are std::string because some replacements carry a NUL byte, which would cut a plain C string
    // short.
    std::string from, to;
    // When a case yields several problems, the text must itself contain the line feed and the
    // prefix of each further line, as the case with a line feed inside a value does.
    std::string message;  // standard error, without the "kxshm: publish: " of the first line and the last line
};

// Replaces the first occurrence only, so "100" changes the record of A01 and nothing after it.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // Without this check, a case whose text no longer occurs in the base would publish valid input
    // and fail with a misleading status. The check is not fatal, so the remaining cases still run.
    EXPECT_NE(at, std::string::npos) << "base text lacks: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Builds n terms joined by the lower-case "and" that the condition syntax wants; n below 1 still
// gives one term. Terms(21) is one more than the 20 the library reads.
std::string Terms(int n) {
    std::string s = "CODE = ?";
    for (int i = 1; i < n; ++i) s += " and CODE = ?";
    return s;
}

// Gives as many parameter names as Terms(n) has placeholders, p0 to p20 for 21. With unequal
// counts the manifest would also break the rule that placeholders and parameters match.
std::string Params(int n) {
    std::string s = "\"p0\"";
    for (int i = 1; i < n; ++i) s += ", \"p" + std::to_string(i) + "\"";
    return s;
}

// Builds the very long keys, headers and nested lists from a short piece; n of 0 gives an empty
// string.
std::string Repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Columns whose names (255 bytes each) make a header line longer than the library takes.
std::string ManyColumns(int n) {
    // The result takes the place of the CODE entry inside the manifest's column list, so each
    // generated entry ends with a comma and a line feed to leave the entries after it valid.
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string name = "C" + std::to_string(i);
        // Each name is padded with x to 255 bytes and stays unique through its number. With the
        // tab after it a name takes 256 bytes, so 6000 of them take 1536000, and "NAME", "PRICE"
        // and their separators add 11: the 1536011 that the message reports.
        out += "  { name = \"" + name + std::string(255 - name.size(), 'x') + "\", size = 1 },\n";
    }
    return out;
}

// Some literals are built in pieces for a reason. The NUL case passes a length of 3, since the
// string would otherwise end at the NUL. The byte 0x01 before "2" is appended as a character,
// because the escape would swallow the digit and become 0x12. Numbers in messages follow from the
// input: a NAME of 1535990 bytes plus 4 for CODE and 8 for PRICE makes 1536002, and three
// separators and a terminator make 1536006. In the dotted key each part takes two bytes, so the
// 32nd dot, which starts part 33, is at column 64.
const BadCase c_Cases[] = {
    {"long value", "items.tsv", "A02\tINK", "A02\tINKPOTS",
     "items.tsv:3:5: value of 7 bytes is longer than column NAME (6 bytes); shorten the value or widen the column"},
    {"NUL byte", "items.tsv", "INK", std::string("I\0K", 3),
     "items.tsv:3:6: value holds a NUL byte (column NAME); remove it: no value can hold NUL or 0x1F"},
    {"fill byte", "items.tsv", "INK", "IN\x1F",
     "items.tsv:3:7: value holds the fill byte 0x1F (column NAME); remove it: no value can hold NUL or 0x1F"},
    {"tab inside a value", "items.tsv", "A02\tINK", "A02\tI\tNK",
     "items.tsv:3:10: record has 4 fields, table ITEM has 3 columns; fields are separated by tabs, and no value can "
     "hold a tab or line feed"},
    {"line feed inside a value", "items.tsv", "A02\tINK\t250", "A02\tI\nNK\t250",
     "items.tsv:3:6: record has 2 fields, table ITEM has 3 columns; fields are separated by tabs, and no value can "
     "hold a tab or line feed\n"
     "kxshm: publish: items.tsv:4:7: record has 2 fields, table ITEM has 3 columns; fields are separated by tabs, and "
     "no value can hold a tab or line feed"},
    {"numeric value", "items.tsv", "250", "25O", "items.tsv:3:9: value of numeric column PRICE is not a number: 25O"},
    {"numeric value with a trailing blank", "items.tsv", "100", "100 ",
     "items.tsv:2:9: value of numeric column PRICE is not a number: 100 "},
    {"control byte in an index key", "items.tsv", "A02\t", std::string("A") + '\x01' + "2\t",
     "items.tsv:3:2: byte 0x01 in index key column CODE; key values must not hold bytes below 0x20"},
    {"header", "items.tsv", "CODE\tNAME", "CODE\tNAM",
     "items.tsv:1:6: header field 2 is NAM, column 2 of table ITEM is NAME; the first line must name the "
     "table's columns in their order"},
    {"missing data file", "m.toml", "items.tsv", "nothing.tsv",
     "nothing.tsv: cannot read the data file: No such file or directory"},
    {"unknown column", "m.toml", "\"CODE = ?\"", "\"COST = ?\"",
     "m.toml:16:13: condition names column COST, which table ITEM does not have"},
    {"more than 20 terms", "m.toml", "condition = \"CODE = ?\"\nparams = [\"code\"]",
     "condition = \"" + Terms(21) + "\"\nparams = [" + Params(21) + "]",
     "m.toml:16:13: condition of 21 terms; the library reads at most 20"},
    {"key fields that overlap", "m.toml", "\"CODE = ?\"\nparams = [\"code\"]",
     "\"NAME = ? and CODE = ?\"\nparams = [\"name\", \"code\"]",
     "m.toml:16:13: index of pattern BY_CODE: key fields 0 and 1 would overlap in the index row (key term 1 sits at "
     "offset 4); the library finds key term j after the widths of column entries at the earlier key terms' "
     "positions"},
    {"key term without a column entry", "m.toml", "\"CODE = ?\"\nparams = [\"code\"]",
     "\"PRICE@ > ? and PRICE@ < ? and NAME != ? and CODE = ?\"\nparams = [\"a\", \"b\", \"c\", \"d\"]",
     "m.toml:16:13: index of pattern BY_CODE: key term 3 has no column entry 3 to size its key offset; the library "
     "finds key term j after the widths of column entries at the earlier key terms' positions"},
    {"placeholders and parameters", "m.toml", "params = [\"code\"]", "params = [\"code\", \"extra\"]",
     "m.toml:16:13: condition has 1 placeholders (?) but pattern BY_CODE names 2 parameters"},
    {"unknown operator", "m.toml", "\"CODE = ?\"", "\"CODE == ?\"",
     "m.toml:16:13: operator == of term CODE is not one of = < <= > >= !="},
    {"connective", "m.toml", "\"CODE = ?\"\nparams = [\"code\"]", "\"CODE = ? AND NAME = ?\"\nparams = [\"c\", \"n\"]",
     "m.toml:16:13: connective AND is neither and nor or"},
    {"double blank", "m.toml", "\"CODE = ?\"", "\"CODE  = ?\"",
     "m.toml:16:13: condition has an empty token 2 (separate tokens by single blanks, none at either end)"},
    {"numeric literal", "m.toml", "\"CODE = ?\"\nparams = [\"code\"]", "\"PRICE@ > abc\"\nparams = []",
     "m.toml:16:13: value abc of numeric term PRICE is not a number"},
    {"text too long for its field", "m.toml", "id = \"ITEM\"", "id = \"" + std::string(48, 'T') + "\"",
     "m.toml:5:6: 'id' is longer than 47 bytes: " + std::string(48, 'T')},
    {"duplicate column", "m.toml", "name = \"NAME\"", "name = \"CODE\"", "m.toml:10:3: column 'CODE' is named twice"},
    {"reserved pattern name", "m.toml", "name = \"BY_CODE\"", "name = \"AllDataOutput\"",
     "m.toml:14:1: pattern name AllDataOutput is the library's all-rows name; a stored pattern of that name is "
     "never selected"},
    {"unknown key", "m.toml", "index = true", "indexed = true", "m.toml:18:1: unknown key 'indexed' in a pattern"},
    {"TOML syntax", "m.toml", "number = 1",
     "number = ", "m.toml:6:10: Error while parsing key-value pair: expected value, saw '\\n'"},
    // Blank lines are refused wherever they stand; only the file's final line feed ends no line.
    {"blank line between records", "items.tsv", "100\n", "100\n\n",
     "items.tsv:3:1: blank line; every line after the header must be a record of table ITEM (delete the line)"},
    {"blank line at the end", "items.tsv", "250\n", "250\n\r\n",
     "items.tsv:4:1: blank line; every line after the header must be a record of table ITEM (delete the line)"},
    {"blank header line", "items.tsv", "CODE\tNAME\tPRICE", "",
     "items.tsv:1:1: blank header line; the first line must name the columns of table ITEM"},
    // A header that does not fit gives one message, not one per record after it.
    {"header of another separator", "items.tsv", c_Items, "CODE,NAME,PRICE\nA01,PEN,100\nA02,INK,250\n",
     "items.tsv:1:1: header field 1 is CODE,NAME,PRICE, column 1 of table ITEM is CODE; the first line must "
     "name the table's columns in their order"},
    // Bytes a terminal would not show are escaped in messages.
    {"control byte in the header", "items.tsv", "NAME", "NA\x1b[2JME",
     "items.tsv:1:6: header field 2 is NA\\x1b[2JME, column 2 of table ITEM is NAME; the first line must name "
     "the table's columns in their order"},
    {"invisible bytes in a value", "items.tsv", "250", "2\x07\xff",
     "items.tsv:3:9: value of numeric column PRICE is not a number: 2\\x07\\xff"},
    // Lines of 16 bytes or more are cut sixteen bytes at a time: tabs and low bytes on both sides.
    {"control byte in a key of a long line", "items.tsv", "A02\tINK\t250",
     std::string("A") + '\x01' + "2\tINKPOT\t25000000",
     "items.tsv:3:2: byte 0x01 in index key column CODE; key values must not hold bytes below "
     "0x20"},
    {"fields past sixteen bytes", "items.tsv", "A02\tINK\t250", "A02\tINK\t250\tx\ty\tz\tw\tv\tu\tt\t\x02s",
     "items.tsv:3:13: record has 11 fields, table ITEM has 3 columns; fields are separated by tabs, and no value can "
     "hold a tab or line feed"},
    {"low byte past sixteen bytes", "items.tsv", "A02\tINK\t250", "A02\tINKPOT\t2500000\x01",
     "items.tsv:3:12: value of numeric column PRICE is not a number: 2500000\\x01"},
    {"well-formed UTF-8 is shown, C1 controls are not", "items.tsv", "250", "２\xC2\x85円",
     "items.tsv:3:9: value of numeric column PRICE is not a number: ２\\xc2\\x85円"},
    {"data file that is a directory", "m.toml", "\"items.tsv\"", "\"/\"",
     "/: is a directory, not a data file; 'data' names the file of the table's rows"},
    {"data file without line feeds", "m.toml", "\"items.tsv\"", "\"/dev/zero\"",
     "/dev/zero:1:1: line longer than 65558 bytes, far more than the header of table ITEM can take; stopped reading "
     "(is this the table's data file?)"},
    {"trace level out of range", "m.toml", "[[group]]", "trace_level = 10\n[[group]]",
     "m.toml:1:15: 'trace_level' must be from 0 (errors only) to 9 (everything)"},
    {"row line too long", "m.toml", "size = 6 }", "size = 1535990 }",
     "m.toml:4:1: table ITEM: a row line of the result takes 1536006 bytes (1536002 of column widths, a tab or line "
     "feed per column, a terminator), more than the library's limit of 1536000; narrow the columns"},
    {"header line too long", "m.toml", "  { name = \"CODE\", size = 4 },\n", ManyColumns(6000),
     "m.toml:4:1: table ITEM: the header line of the result takes 1536011 bytes (the column names and a tab or line "
     "feed after each), more than the library's limit of 1536000; shorten the names or use fewer columns"},
    // The parser recurses once per key part and nested value: such manifests are refused before it.
    {"key of 50,000 dotted parts", "m.toml", "[[group]]", Repeated("a.", 50000) + "b = 1\n[[group]]",
     "m.toml:1:64: a key of more than 32 dotted parts; manifest keys have at most 3 (group.table.pattern)"},
    {"table header of 50,000 parts", "m.toml", "[[group]]", "[" + Repeated("a.", 50000) + "b]\n[[group]]",
     "m.toml:1:65: a key of more than 32 dotted parts; manifest keys have at most 3 (group.table.pattern)"},
    {"values nested 10,000 deep", "m.toml", "[[group]]", "x = " + Repeated("[", 10000) + "\n[[group]]",
     "m.toml:1:37: lists, tables or table headers nested more than 32 deep; a manifest needs at most 3 levels"},
    // Bytes TOML allows nowhere, or beyond ASCII where the parser handles some of them unsoundly.
    {"control byte in the manifest", "m.toml", "name = \"G\"", "name = \"G\x01\"",
     "m.toml:2:10: control byte 0x01, which TOML allows nowhere; inside a double-quoted string write it as an "
     "escape (\\u00XX)"},
    {"manifest not in UTF-8", "m.toml", "name = \"G\"", "name = \"G\xe9\"",
     "m.toml:2:10: byte 0xe9 that is not part of well-formed UTF-8; save the manifest as UTF-8"},
    {"bytes beyond ASCII outside a string", "m.toml", "[[group]]", "a\xC9\x9C = 1\n[[group]]",
     "m.toml:1:2: byte 0xc9 outside a quoted string or comment; names and values other than numbers and "
     "true/false must be quoted (\"...\")"},
    {"line-ending backslash before bytes beyond ASCII", "m.toml", "[[group]]",
     "x = \"\"\"a\\\n  \xC9\x9C\"\"\"\n[[group]]",
     "m.toml:1:9: a line-ending backslash whose continued text starts with a byte beyond ASCII; start the "
     "continued line with an ASCII character"},
    {"dots inside strings and comments do not count", "m.toml", "[[group]]",
     "# " + Repeated("a.", 50000) + "\nx = \"" + Repeated(".", 50000) + "\"\n[[group]]",
     "m.toml:2:1: unknown key 'x' in the manifest"},
};

// Each test starts from a key that already holds one good publish of the base files. A refusal can
// then be checked in two ways: by its status and messages, and by comparing the segments with the
// bytes saved in before.
class PublishRefusal : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test compares against a
    // snapshot of a publish that did not succeed.
    void SetUp() override {
        dir.Write("m.toml", c_Manifest);
        dir.Write("items.tsv", c_Items);
        RunResult r = Publish();
        ASSERT_EQ(r.status, 0) << r.err;
        // Taken after the good publish and before a test alters a file. A test that later
        // publishes successfully has to take it again, or its next comparison fails on a
        // legitimate change.
        before = key.Snapshot();
        ASSERT_EQ(before.size(), 3u);  // management segment and the two faces of G
    }

    // Runs publish on the files now in dir. Extra arguments are passed on to the tool, and a null
    // k means the fixture's own key; passing another key tries the same files where nothing has
    // been published yet.
    RunResult Publish(std::vector<std::string> extra = {}, const PrivateKey* k = nullptr) {
        return kxtool::RunPublish(k ? *k : key, dir.path(), extra);
    }

    PrivateKey key;
    TempDir dir;
    // Segment contents by key, compared whole, so a single changed byte, a new segment or a
    // missing one makes the comparison fail.
    std::map<key_t, std::vector<unsigned char>> before;
};

// Runs each case twice: against the published key, where the old bytes must survive, and against
// an unused key, where no segment may appear. The cases share one fixture, which works because no
// case is allowed to change the segments and each one puts its file back.
TEST_F(PublishRefusal, EachBadInputIsNamedAndNothingChanges) {
    // One unused key serves all the cases, since a refused publish must leave it empty for the
    // next one.
    PrivateKey fresh;
    for (const BadCase& c : c_Cases) {
        SCOPED_TRACE(c.name);
        // Only the file named by the case is altered; the other keeps its base text, so the
        // expected problem is the only one present.
        std::string base = std::string(c.file) == "m.toml" ? c_Manifest : c_Items;
        dir.Write(c.file, Replaced(base, c.from, c.to));
        RunResult r = Publish();
        EXPECT_EQ(r.status, 2);
        // Messages belong on standard error; a refusal must leave standard output empty.
        EXPECT_EQ(r.out, "");
        // The whole text is compared, so an extra complaint, such as a follow-on error for each
        // record after a bad header, fails the case too.
        EXPECT_EQ(r.err, "kxshm: publish: " + c.message + "\nkxshm: publish: nothing published\n");
        EXPECT_TRUE(key.Snapshot() == before) << "segments changed";
        // The published key cannot show whether publish creates segments before it has checked its
        // input, because they exist already. The unused key does.
        RunResult f = Publish({}, &fresh);
        EXPECT_EQ(f.status, 2);
        EXPECT_TRUE(fresh.Existing().empty()) << "a refused publish created segments";
        // Restores the base text. Otherwise the next case, if it edits the other file, would meet
        // this problem as well as its own.
        dir.Write(c.file, base);
    }
}

TEST_F(PublishRefusal, ProblemsAreListedTogether) {
    dir.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tPENCILS\t100\nA02\tINK\tlots\n");
    RunResult r = Publish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kxshm: publish: items.tsv:2:5: value of 7 bytes is longer than column NAME (6 bytes); shorten the value "
              "or widen the column\n"
              "kxshm: publish: items.tsv:3:9: value of numeric column PRICE is not a number: lots\n"
              "kxshm: publish: nothing published\n");
}

// The files are still the valid ones the fixture published, so the refusal comes from the state of
// the key alone. That is what separates exit status 3 from 2.
TEST_F(PublishRefusal, AnExistingManagementSegmentIsRefusedWithNew) {
    RunResult r = Publish({"--new"});
    EXPECT_EQ(r.status, 3);
    // Unlike a refusal for bad input, this one has no closing "nothing published" line.
    EXPECT_EQ(r.err,
              "kxshm: publish: a management segment already exists under key " + kxtool::PrintedKey(key.key()) + "\n");
    EXPECT_TRUE(key.Snapshot() == before);
}

TEST_F(PublishRefusal, AHeldLockRefusesWithNoWait) {
    // The fixture's publish made the key's lock; this process takes it as a writer would.
    int semid = semget(key.key(), 0, 0);
    // The semget call uses no create flag, so a negative id here means that the publish in SetUp
    // left no semaphore set under the key.
    ASSERT_GE(semid, 0);
    // Semaphore value 0 means free. The first operation requires that value and the second raises
    // it to 1; passed in one semop call they take effect together or not at all, so no other
    // writer can get in between. SEM_UNDO has the kernel take the increment back if this process
    // dies while holding the lock.
    struct sembuf take[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO | IPC_NOWAIT}};
    // With IPC_NOWAIT a lock that is already held fails the test here instead of blocking it.
    ASSERT_EQ(semop(semid, take, 2), 0);
    // The lock is held by the test process itself, which waits for the tool to finish. Without
    // --no-wait the tool could wait for a release that comes only after it returns.
    RunResult r = Publish({"--no-wait"});
    // Lowers the value back to 0. SEM_UNDO is given again so that the kernel's pending adjustment
    // for this process also returns to zero; otherwise it would be applied a second time at exit.
    struct sembuf release = {0, -1, SEM_UNDO};
    // Released before the checks, so the lock is free whatever they find.
    semop(semid, &release, 1);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "kxshm: publish: another writer holds the lock of key " + kxtool::PrintedKey(key.key()) + "\n");
    EXPECT_TRUE(key.Snapshot() == before);
}

// Writes count groups named from G followed by first upwards, each with one table and no pattern,
// all reading the same items.tsv. The names never clash with the fixture's group, which is plain
// G.
std::string GroupsManifest(int first, int count) {
    std::string m;
    for (int g = first; g < first + count; ++g) {
        m += "[[group]]\nname = \"G" + std::to_string(g) + "\"\n\n[[group.table]]\nid = \"T" + std::to_string(g) +
             "\"\nnumber = 1\ndata = \"items.tsv\"\ncolumns = [{ name = \"CODE\", size = 4 }, { name = \"NAME\", size "
             "= 6 },"
             " { name = \"PRICE\", size = 8 }]\n\n";
    }
    return m;
}

// Reaches the limit of 100 groups in three ways: a manifest that is too long by itself (status 2),
// a short manifest added to a full key (status 3), and a group that needs a new position when none
// is free (status 3). The steps build on each other, so their order matters.
TEST_F(PublishRefusal, MoreThanOneHundredGroupsAreRefused) {
    dir.Write("m.toml", GroupsManifest(0, 101));
    RunResult r = Publish();
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("m.toml:901:1: more than 100 groups; the library serves at most 100\n"));
    EXPECT_TRUE(key.Snapshot() == before);

    // 99 new groups beside the one already published make 100; one more is refused.
    dir.Write("m.toml", std::string(c_Manifest) + "\n" + GroupsManifest(1, 99));
    // This publish must succeed, since the rest of the test depends on the key holding exactly 100
    // groups: G and G1 to G99.
    r = Publish();
    ASSERT_EQ(r.status, 0) << r.err;
    // The segments have changed legitimately, so the later comparisons need this new state.
    before = key.Snapshot();
    // The manifest names a single group and is valid by itself. It is refused because groups
    // published earlier count even when the manifest leaves them out.
    dir.Write("m.toml", GroupsManifest(100, 1));
    r = Publish();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "kxshm: publish: group G100 would be group 101; the library serves at most 100 groups (those "
              "already published included)\n");
    EXPECT_TRUE(key.Snapshot() == before);

    // A group that outgrows its faces grows into a free position; with none left, publish says so.
    std::string items = "CODE\tNAME\tPRICE\n";
    // 400 records at the column widths 4 + 6 + 8 come to 7200 bytes, well over the 4096 that a
    // face holds. The longest code, C399, just fits its 4 bytes, so no value is refused for its
    // length first.
    for (int i = 0; i < 400; ++i) items += "C" + std::to_string(i) + "\tNAME\t" + std::to_string(i) + "\n";
    dir.Write("items.tsv", items);
    // Back to the manifest of G alone: the group exists already, so the limit on new groups does
    // not apply and only its size is in question.
    dir.Write("m.toml", c_Manifest);
    r = Publish();
    EXPECT_EQ(r.status, 3);
    // Only the fixed parts of the message are matched; the number of bytes needed, which stands
    // between them, is left open.
    EXPECT_THAT(r.err, HasSubstr("kxshm: publish: data of group G needs "));
    EXPECT_THAT(r.err, HasSubstr(" holds 4096 bytes, and no group position is left to grow it into"));
    EXPECT_TRUE(key.Snapshot() == before);
}

TEST_F(PublishRefusal, MoreThan4096TablesAreRefused) {
    std::string m = "[[group]]\nname = \"G\"\n";
    for (int t = 0; t <= 4096; ++t)
        m += "[[group.table]]\nid = \"T" + std::to_string(t) +
             "\"\nnumber = 1\ndata = \"items.tsv\"\ncolumns = [{ name = \"CODE\", size = 4 }]\n";
    dir.Write("m.toml", m);
    RunResult r = Publish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kxshm: publish: m.toml:20483:1: more than 4096 tables; the table directory holds at most 4096\n"
              "kxshm: publish: nothing published\n");
    EXPECT_TRUE(key.Snapshot() == before);
}

}  // namespace
