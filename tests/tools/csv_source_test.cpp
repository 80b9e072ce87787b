// CSV data files: quoted fields, doubled quotes, CRLF line ends and line breaks inside quotes are
// read as the values they stand for, and publish the same bytes as the equivalent tab-separated
// file; malformed files and bad values are refused with file:line:column, exit 2, nothing published.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::Replaced;
using kxtool::RunResult;
using kxtool::TempDir;

const std::string c_CsvManifest = Replaced(kxtool::c_ItemManifest, "items.tsv", "items.csv");
const char c_Items[] = "CODE,NAME,PRICE\nA01,PEN,100\nA02,INK,250\n";

TEST(CsvSource, QuotedFieldsPublishTheSameBytesAsTabSeparatedText) {
    TempDir csv, tsv;
    csv.Write("m.toml", c_CsvManifest);
    // Quoted and bare fields, a comma and a doubled quote inside quotes, CRLF line ends, an empty
    // quoted value, no line end after the last record, and a byte order mark.
    csv.Write("items.csv",
              "\xEF\xBB\xBF"
              "CODE,NAME,\"PRICE\"\r\n\"A01\",\"P,N\",100\r\nA02,\"I\"\"K\",\"2.5\"\r\nA03,\"\",7");
    tsv.Write("m.toml", kxtool::c_ItemManifest);
    tsv.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tP,N\t100\nA02\tI\"K\t2.5\nA03\t\t7\n");
    PrivateKey a, b;
    RunResult r = kxtool::RunPublish(a, csv.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = kxtool::RunPublish(b, tsv.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The two sets lie under different keys, so what is compared here must not depend on the key.
    EXPECT_TRUE(kxtool::KeylessSegments(a) == kxtool::KeylessSegments(b));
}

TEST(CsvSource, LineBreaksInsideQuotesArePartOfTheValue) {
    TempDir dir;
    dir.Write("m.toml", c_CsvManifest);
    // The first value breaks its line with CR LF and the second with LF alone. Both must come back
    // byte for byte, although outside quotes either one ends a record.
    dir.Write("items.csv", "CODE,NAME,PRICE\nA01,\"a\r\nb\",1\n\"A02\",\"c\nd\",2\n");
    PrivateKey key;
    RunResult r = kxtool::RunPublish(key, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> args = {"query", "--raw", "--key", key.text(), "ITEM", "AllDataOutput"};
    r = kxtool::RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Raw output keeps the 0x1F bytes that pad a value to its column width of 4, 6 or 8. The value
    // a, CR, LF, b has 4 bytes and so takes 2 of padding in NAME, while c, LF, d takes 3.
    auto fill = [](size_t n) { return std::string(n, '\x1f'); };
    EXPECT_EQ(r.out,
              "CODE\tNAME\tPRICE\n"
              "A01" +
                  fill(1) + "\ta\r\nb" + fill(2) + "\t1" + fill(7) +
                  "\n"
                  "A02" +
                  fill(1) + "\tc\nd" + fill(3) + "\t2" + fill(7) + "\n");
}

struct BadCsv {
    const char* name;
    const char* file;  // "m.toml" or "items.csv"
    // Strings rather than char pointers because a replacement may hold a NUL byte. The row with
    // one passes its length, 11, to the constructor, as the text would otherwise end at the NUL.
    std::string from, to;
    std::string message;
};

// Lines and columns count from 1, and the place named depends on the fault. A stray quote is named
// itself, byte 6 in A02,I"NK. A value that is too long is named by the start of its field (3:5), a
// record with too few fields by its end, and one with too many by the extra field (3:13). A line
// break inside quotes moves the count to the next line, so 2X0 is at 4:4.
const BadCsv c_BadCsv[] = {
    {"quote inside a bare field", "items.csv", "A02,INK", "A02,I\"NK",
     "items.csv:3:6: quote inside an unquoted field; quote the whole field and double the quote"},
    {"text after the closing quote", "items.csv", "A02,INK", "A02,\"IN\"K",
     "items.csv:3:9: text after the closing quote of a field"},
    {"quote never closed", "items.csv", "A02,INK", "A02,\"INK", "items.csv:3:5: quoted field is not closed"},
    {"quoted value too long", "items.csv", "A02,INK", "A02,\"INK,POT\"",
     "items.csv:3:5: value of 7 bytes is longer than column NAME (6 bytes); shorten the value or widen the column"},
    {"record cut short inside quotes", "items.csv", "A02,INK,250", "A02,\"I\nK\"",
     "items.csv:4:3: record has 2 fields, table ITEM has 3 columns; fields are separated by commas; quote a field that "
     "holds a comma, a quote or a line end"},
    {"bad number on the second line of a record", "items.csv", "A02,INK,250", "A02,\"I\nK\",2X0",
     "items.csv:4:4: value of numeric column PRICE is not a number: 2X0"},
    {"NUL inside quotes: the field's start is named", "items.csv", "A02,INK", std::string("A02,\"I\nN\0K\"", 11),
     "items.csv:3:5: value holds a NUL byte (column NAME); remove it: no value can hold NUL or 0x1F"},
    {"one field too many", "items.csv", "A02,INK,250", "A02,INK,250,9",
     "items.csv:3:13: record has 4 fields, table ITEM has 3 columns; fields are separated by commas; quote a field "
     "that holds a comma, a quote or a line end"},
    {"blank line", "items.csv", "A01,PEN,100\n", "A01,PEN,100\n\r\n",
     "items.csv:3:1: blank line; every line after the header must be a record of table ITEM (delete the line; a "
     "one-column table writes an empty value as \"\")"},
    {"a record without end", "items.csv", "A02,INK,250\n", "A02,INK,250\n" + std::string(200000, 'x'),
     "items.csv:4:1: record longer than 65583 bytes, far more than a record of table ITEM can take; stopped "
     "reading (is this the table's data file?)"},
    {"control byte in an index key", "items.csv", "A02,",
     "A\x01"
     "2,",
     "items.csv:3:2: byte 0x01 in index key column CODE; key values must not hold bytes below 0x20"},
    {"number that does not read whole", "items.csv", "250", "\"25O\"",
     "items.csv:3:9: value of numeric column PRICE is not a number: 25O"},
    {"header", "items.csv", "CODE,NAME", "CODE,NAM",
     "items.csv:1:6: header field 2 is NAM, column 2 of table ITEM is NAME; the first line must name the table's "
     "columns in their order"},
    {"empty file", "items.csv", c_Items, "", "items.csv:1:1: empty file; the first line must name the columns"},
    {"unknown format", "m.toml", "data = \"items.csv\"", "data = \"items.csv\"\nformat = \"xml\"",
     "m.toml:8:10: 'format' must be \"tsv\" or \"csv\""},
    {"two sources", "m.toml", "data = \"items.csv\"", "data = \"items.csv\"\nsqlite = \"x.db\"",
     "m.toml:4:1: give exactly one of 'data', 'sqlite' or 'postgres'"},
    {"query beside a file", "m.toml", "data = \"items.csv\"", "data = \"items.csv\"\nquery = \"SELECT 1\"",
     "m.toml:8:9: 'query' belongs to a database source ('sqlite' or 'postgres')"},
};

TEST(CsvSource, EachBadInputIsNamedAndNothingIsPublished) {
    TempDir dir;
    for (const BadCsv& c : c_BadCsv) {
        SCOPED_TRACE(c.name);
        bool manifest = std::string(c.file) == "m.toml";
        // A row spoils one of the two files; both are written again each time, so the damage of
        // the row before does not carry over.
        dir.Write("m.toml", manifest ? Replaced(c_CsvManifest, c.from, c.to) : c_CsvManifest);
        dir.Write("items.csv", manifest ? c_Items : Replaced(c_Items, c.from, c.to));
        // A key of its own for each row, so that a segment found under it afterwards can only come
        // from this publish.
        PrivateKey key;
        RunResult r = kxtool::RunPublish(key, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kxshm: publish: " + c.message + "\nkxshm: publish: nothing published\n");
        EXPECT_TRUE(key.Existing().empty()) << "a refused publish created segments";
    }
}

TEST(CsvSource, FormatKeyOverridesTheFileName) {
    TempDir dir;
    // The name items.txt does not suggest CSV, so the format key has to. Read as tab-separated
    // text, the header would be one field, CODE,NAME,PRICE, and could not match the three columns.
    dir.Write("m.toml",
              Replaced(kxtool::c_ItemManifest, "data = \"items.tsv\"", "data = \"items.txt\"\nformat = \"csv\""));
    dir.Write("items.txt", c_Items);
    PrivateKey key;
    RunResult r = kxtool::RunPublish(key, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
