// The bytes BuildDataImage lays out, checked against offsets computed by hand, and its refusals.
#include "data_image.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KX_SHMCOM.h"

namespace {

using Bytes = std::vector<unsigned char>;

long ReadLong(const Bytes& img, long ofs) {
    long v;
    memcpy(&v, img.data() + ofs, sizeof v);
    return v;
}
std::string Text(const Bytes& img, long ofs) { return std::string(reinterpret_cast<const char*>(img.data() + ofs)); }
std::string Raw(const Bytes& img, long ofs, long len) {
    return std::string(reinterpret_cast<const char*>(img.data() + ofs), (size_t)len);
}

Bytes Build(const std::vector<kxw::Table>& tables, kxw::ImageLayout* layout = nullptr) {
    Bytes img;
    std::string err;
    EXPECT_TRUE(kxw::BuildDataImage(tables, &img, &err, layout)) << err;
    return img;
}

// The table of the 22-byte result example: CODE(4), NAME(6), one record A01 / PEN.
kxw::Table PenTable() {
    kxw::Table t;
    t.tblNo = "7";
    t.tblId = "ITEM";
    t.acType = "AC";
    t.textName = "item.txt";
    t.xmlFileName = "item.xml";
    t.tblName = "Items";
    t.columns = {{"CODE", 4}, {"NAME", 6}};
    t.rows = {{"A01", "PEN"}};
    kxw::Pattern p;
    p.field0 = "F0";
    p.name = "BY_CODE";
    p.condition = "CODE = ?";
    p.params = {"code"};
    t.patterns = {p};
    return t;
}

TEST(DataImageTest, SmallTableBytesSitAtHandComputedOffsets) {
    kxw::ImageLayout lay;
    Bytes img = Build({PenTable()}, &lay);
    // 8 (count) + 688 (one definition) = 696: column list; + 2 * 264 = 1224: pattern area;
    // pattern row 4 + "F0" 3 + "BY_CODE" 8 + "CODE = ?" 9 + 12 zeros 13 + "0" 2 + "0" 2 + "code" 5
    // = 46 bytes: data area at 1270, 10 bytes; image ends at 1280.
    ASSERT_EQ(img.size(), 1280u);
    EXPECT_EQ(lay.size, 1280);
    EXPECT_EQ(ReadLong(img, 0), 1);

    const long def = 8;
    EXPECT_EQ(Text(img, def + 0), "7");
    EXPECT_EQ(Text(img, def + 8), "ITEM");
    EXPECT_EQ(Text(img, def + 56), "AC");
    EXPECT_EQ(Text(img, def + 80), "item.txt");
    EXPECT_EQ(Text(img, def + 336), "item.xml");
    EXPECT_EQ(Text(img, def + 592), "Items");
    EXPECT_EQ(ReadLong(img, def + 640), 1270);  // TblDataPos
    EXPECT_EQ(ReadLong(img, def + 648), 10);    // TblDataLen
    EXPECT_EQ(ReadLong(img, def + 656), 696);   // TblColPos
    EXPECT_EQ(ReadLong(img, def + 664), 2);     // TblColNum
    EXPECT_EQ(ReadLong(img, def + 672), 1224);  // TblPtnPos
    EXPECT_EQ(ReadLong(img, def + 680), 1);     // TblPtnNum

    EXPECT_EQ(Text(img, 696), "CODE");
    EXPECT_EQ(ReadLong(img, 696 + 256), 4);
    EXPECT_EQ(Text(img, 960), "NAME");
    EXPECT_EQ(ReadLong(img, 960 + 256), 6);

    const char row[] =
        "\x07\0\0\0F0\0BY_CODE\0CODE = ?\0"
        "000000000000\0"
        "0\0"
        "0\0"
        "code";
    EXPECT_EQ(Raw(img, 1224, 46), std::string(row, sizeof row));
    EXPECT_EQ(Raw(img, 1270, 10), "A01\x1FPEN\x1F\x1F\x1F");

    ASSERT_EQ(lay.tables.size(), 1u);
    const kxw::TableLayout& tl = lay.tables[0];
    EXPECT_EQ(tl.defPos, 8);
    EXPECT_EQ(tl.colPos, 696);
    EXPECT_EQ(tl.ptnPos, 1224);
    EXPECT_EQ(tl.ptnLen, 46);
    EXPECT_EQ(tl.dataPos, 1270);
    EXPECT_EQ(tl.recordLen, 10);
    EXPECT_EQ(tl.fieldOfs, (std::vector<long>{0, 4}));
    EXPECT_EQ(tl.patterns[0].rowPos, 1224);
    EXPECT_EQ(tl.patterns[0].fieldPos, (std::vector<long>{1228, 1231, 1239, 1248, 1261, 1263, 1265}));
    EXPECT_EQ(tl.patterns[0].indexPos, -1);
}

TEST(DataImageTest, TablesFollowOneAnotherAndPatternRowsNeedNoAlignment) {
    kxw::Table a = PenTable();
    a.patterns[0].name = "ODD";  // a 42-byte row: the next row's count lands off a 4-byte boundary
    a.patterns.push_back(PenTable().patterns[0]);
    kxw::Table b = PenTable();
    b.tblId = "OTHER";
    b.rows = {};
    kxw::ImageLayout lay;
    Bytes img = Build({a, b}, &lay);
    ASSERT_EQ(lay.tables.size(), 2u);
    EXPECT_EQ(ReadLong(img, 0), 2);
    EXPECT_EQ(lay.tables[1].defPos, 8 + 688);
    EXPECT_EQ(lay.tables[0].colPos, 8 + 2 * 688);
    EXPECT_EQ(lay.tables[0].patterns[1].rowPos, lay.tables[0].ptnPos + 42);
    int32_t n;
    memcpy(&n, img.data() + lay.tables[0].patterns[1].rowPos, 4);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(Text(img, lay.tables[0].patterns[1].fieldPos[1]), "BY_CODE");
    // Table b starts after table a's data area and has an empty one.
    EXPECT_EQ(lay.tables[1].colPos, lay.tables[0].dataPos + 10);
    EXPECT_EQ(ReadLong(img, lay.tables[1].defPos + 648), 0);
    EXPECT_EQ(Text(img, lay.tables[1].defPos + 8), "OTHER");
}

TEST(DataImageTest, RawPatternFieldsAreWrittenVerbatim) {
    kxw::Table t = PenTable();
    std::vector<std::string> fields(50, "x");
    fields[3] = "0";
    t.patterns[0].rawFields = fields;
    t.patterns[0].indexed = true;  // ignored for a raw row
    kxw::ImageLayout lay;
    Bytes img = Build({t}, &lay);
    const kxw::PatternLayout& pl = lay.tables[0].patterns[0];
    int32_t n;
    memcpy(&n, img.data() + pl.rowPos, 4);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(pl.rowLen, 4 + 50 * 2);
    EXPECT_EQ(Text(img, pl.fieldPos[3]), "0");
    EXPECT_EQ(pl.indexPos, -1);
}

// The columns the index tests use: A(5) B(3) C(2).
kxw::Table AbcTable(const std::string& condition, std::vector<std::vector<std::string>> rows) {
    kxw::Table t;
    t.tblId = "ABC";
    t.columns = {{"A", 5}, {"B", 3}, {"C", 2}};
    t.rows = std::move(rows);
    kxw::Pattern p;
    p.name = "IDX";
    p.condition = condition;
    p.indexed = true;
    t.patterns = {p};
    return t;
}

TEST(DataImageTest, IndexKeysSitWhereTheReaderLooks) {
    // Key 0 is term 0 (B, 3 wide) at 0; key 1 is term 1 (A, 5 wide) at the size of column ENTRY 0
    // (A: 5), not of the column term 0 names; bytes 3 and 4 lie between the keys.
    kxw::ImageLayout lay;
    Bytes img = Build({AbcTable("B = ? and A = ? and C@ > ?", {{"aa", "x", "1"}, {"b", "yy", "2"}})}, &lay);
    const kxw::TableLayout& tl = lay.tables[0];
    const kxw::PatternLayout& pl = tl.patterns[0];
    EXPECT_EQ(pl.keys.offset, (std::vector<long>{0, 5}));
    EXPECT_EQ(pl.keys.width, (std::vector<long>{3, 5}));
    EXPECT_EQ(pl.indexRowLen, 5 + 5 + 12);
    EXPECT_EQ(pl.indexRows, 2);
    EXPECT_EQ(pl.indexPos, tl.dataPos + tl.dataLen);
    EXPECT_EQ(Text(img, pl.fieldPos[3]),
              std::string(12 - std::to_string(pl.indexPos).size(), '0') + std::to_string(pl.indexPos));
    EXPECT_EQ(Text(img, pl.fieldPos[4]), "22");
    EXPECT_EQ(Text(img, pl.fieldPos[5]), "2");
    // B "x" sorts before "yy": row 0 is record 0 at data offset 0, row 1 record 1 at offset 10.
    EXPECT_EQ(Raw(img, pl.indexPos, 22),
              "x\x1F\x1F\x1F\x1F"
              "aa\x1F\x1F\x1F"
              "000000000000");
    EXPECT_EQ(Raw(img, pl.indexPos + 22, 22),
              "yy\x1F\x1F\x1F"
              "b\x1F\x1F\x1F\x1F"
              "000000000010");
}

TEST(DataImageTest, LaterKeyTermsAreOffsetByTheEntriesOfTheirTermNumbers) {
    // "C@ > ? and A = ?": the only key is term 1, at offset 0 (no earlier key term).
    kxw::ImageLayout lay;
    Bytes img = Build({AbcTable("C@ > ? and A = ?", {{"k", "", "9"}})}, &lay);
    const kxw::PatternLayout& pl = lay.tables[0].patterns[0];
    EXPECT_EQ(pl.keys.termNo, (std::vector<int>{1}));
    EXPECT_EQ(pl.keys.offset, (std::vector<long>{0}));
    EXPECT_EQ(pl.indexRowLen, 5 + 12);
    EXPECT_EQ(Raw(img, pl.indexPos, 17),
              "k\x1F\x1F\x1F\x1F"
              "000000000000");
}

// Record numbers of the index rows, in index order.
std::vector<long> IndexOrder(const Bytes& img, const kxw::TableLayout& tl, const kxw::PatternLayout& pl) {
    std::vector<long> order;
    for (long r = 0; r < pl.indexRows; ++r) {
        std::string pos = Raw(img, pl.indexPos + r * pl.indexRowLen + pl.indexRowLen - 12, 12);
        order.push_back(atol(pos.c_str()) / tl.recordLen);
    }
    return order;
}

TEST(DataImageTest, IndexRowsAreSortedByKeysStableForEqualKeys) {
    // Key 0 is A; key 1 is C, at the size of column entry 0 (5). "ab" and "ab " are equal keys; "\xE3" (a UTF-8
    // lead byte) sorts after ASCII; a prefix sorts first.
    std::vector<std::vector<std::string>> rows = {
        {"b", "", "1"},             // 0
        {"ab ", "", "2"},           // 1
        {"\xE3\x81\x82", "", "0"},  // 2
        {"ab", "", "2"},            // 3
        {"a", "", "9"},             // 4
        {"ab", "", "1"},            // 5
        {"ab  ", "", "2"},          // 6
    };
    kxw::ImageLayout lay;
    Bytes img = Build({AbcTable("A = ? and B > ? and C = ?", rows)}, &lay);
    const kxw::TableLayout& tl = lay.tables[0];
    const kxw::PatternLayout& pl = tl.patterns[0];
    EXPECT_EQ(pl.keys.offset, (std::vector<long>{0, 5}));
    EXPECT_EQ(IndexOrder(img, tl, pl), (std::vector<long>{4, 5, 1, 3, 6, 0, 2}));
    // Key values are stored as in the record, trailing blanks included.
    EXPECT_EQ(Raw(img, pl.indexPos + 2 * pl.indexRowLen, 5), "ab \x1F\x1F");
}

// The reader's text comparison of a stored field with a bound value, written out independently:
// stored length without trailing fill bytes; a longer side loses trailing blanks down to the other
// side's length; equal lengths compare raw.
int ReaderCompare(const std::string& field, std::string bound) {
    size_t ls = field.size();
    while (ls > 0 && (unsigned char)field[ls - 1] == 0x1F) --ls;
    std::string s = field.substr(0, ls);
    if (bound.size() > ls) {
        while (bound.size() > ls && bound.back() == ' ') bound.pop_back();
    } else if (bound.size() < ls) {
        while (s.size() > bound.size() && s.back() == ' ') s.pop_back();
    } else {
        int c = memcmp(s.data(), bound.data(), ls);
        return c < 0 ? -1 : c > 0;
    }
    int c = strcmp(s.c_str(), bound.c_str());
    return c < 0 ? -1 : c > 0;
}

TEST(DataImageTest, IndexOrderSuitsTheReadersComparisonForEveryBoundValue) {
    std::vector<std::string> values = {"",  " ",   "a",    "a ", "a  ", "a b", "ab", "ab ",  "b",
                                       "!", "~~~", "\xE3", "a!", "a !", "  a", "zz", "\x7F", "ab\x1F"};
    std::vector<std::vector<std::string>> rows;
    for (const std::string& v : values) rows.push_back({v, "", ""});
    kxw::ImageLayout lay;
    Bytes img = Build({AbcTable("A = ?", rows)}, &lay);
    const kxw::TableLayout& tl = lay.tables[0];
    const kxw::PatternLayout& pl = tl.patterns[0];
    for (std::string bound : values) {
        SCOPED_TRACE("bound [" + bound + "]");
        if (!bound.empty() && bound.back() == '\x1F') continue;  // not a value a host would bind
        int last = -1;
        for (long r = 0; r < pl.indexRows; ++r) {
            int c = ReaderCompare(Raw(img, pl.indexPos + r * pl.indexRowLen, 5), bound);
            EXPECT_GE(c, last) << "row " << r << " is out of order for this bound value";
            last = c;
        }
    }
}

// Keys that share their first 8 or 16 bytes (the parts the sort compares as numbers), differ only
// in trailing blanks, or are prefixes of one another: the order must follow CompareKeyText on every
// pair, equal keys in stored order; and encoded records give the same image as the same rows given
// as texts.
TEST(DataImageTest, LongKeysSortByTheWholeKeyAndEncodedRecordsGiveTheSameImage) {
    const std::string p8 = "PREFIX00", p16 = "PREFIX00PREFIX00";
    const std::string stems[] = {p8,         p8 + "A",   p8 + "A ",  p8 + "B",   "PREFIX0",    p8 + " A",
                                 p8 + "AZZ", p8 + "A  ", "PREFIX01", p8 + "~",   "",           p16,
                                 p16 + "A",  p16 + "A ", p16 + "B",  p16 + " A", p16 + "AZZ~", p16 + "A\xE3"};
    const int nStems = (int)(sizeof stems / sizeof stems[0]);
    kxw::Table t;
    t.tblId = "LONG";
    t.columns = {{"K", 24}, {"N", 3}};
    for (int i = 0; i < 3 * nStems; ++i) t.rows.push_back({stems[(i * 7) % nStems], std::to_string(i)});
    t.patterns = {kxw::MakePattern("BY_K", "K = ?", {"k"}, true)};

    kxw::Table encoded = t;
    encoded.records = std::make_shared<Bytes>();
    std::vector<unsigned char> rec;
    std::string err;
    for (const auto& row : t.rows) {
        ASSERT_TRUE(kxw::EncodeRecord(t.columns, row, &rec, &err)) << err;
        encoded.records->insert(encoded.records->end(), rec.begin(), rec.end());
    }
    encoded.rows = {{"ignored", "when records are given"}};

    kxw::ImageLayout lay;
    Bytes img = Build({t}, &lay);
    EXPECT_TRUE(Build({encoded}) == img) << "encoded records built a different image";

    const kxw::TableLayout& tl = lay.tables[0];
    const kxw::PatternLayout& pl = tl.patterns[0];
    std::vector<long> order = IndexOrder(img, tl, pl);
    ASSERT_EQ(order.size(), t.rows.size());
    for (size_t r = 1; r < order.size(); ++r) {
        const std::string& a = t.rows[(size_t)order[r - 1]][0];
        const std::string& b = t.rows[(size_t)order[r]][0];
        int c = kxw::CompareKeyText(a, b);
        EXPECT_TRUE(c < 0 || (c == 0 && order[r - 1] < order[r])) << "[" << a << "] before [" << b << "]";
    }
}

// A writer placing the image straight into a segment relies on every byte being written, whatever
// the memory held before.
TEST(DataImageTest, WritingAPlanIntoUsedMemoryGivesTheBuiltImage) {
    std::vector<kxw::Table> tables = {PenTable(), AbcTable("A = ? and C = ?", {{"b", "x", "1"}, {"a", "y", "2"}})};
    tables[0].patterns.push_back(kxw::MakePattern("BY_NAME", "NAME = ?", {"name"}, true));
    Bytes built = Build(tables);
    kxw::DataImagePlan plan;
    std::string err;
    ASSERT_TRUE(kxw::PlanDataImage(tables, &plan, &err)) << err;
    ASSERT_EQ(plan.size(), built.size());
    Bytes used(plan.size(), 0xAB);
    kxw::WriteDataImage(plan, used.data());
    EXPECT_TRUE(used == built);
}

// Written with RELEASE_RECORDS, the records go while they are copied: the index rows, which name
// and repeat them, must still come out as from records kept whole. Several megabytes of records,
// so that they span many of the pieces they are copied and released in.
TEST(DataImageTest, ReleasingTheRecordsAsTheyAreCopiedGivesTheSameImage) {
    const long recordLen = 12 + 60;
    const size_t count = 150000;
    kxw::Table t;
    t.tblId = "BIG";
    t.columns = {{"K", 12}, {"V", 60}};
    t.patterns = {kxw::MakePattern("BY_K", "K = ?", {"k"}, true)};
    t.records = std::make_shared<Bytes>(count * (size_t)recordLen, (unsigned char)KX_FILL_BYTE);
    for (size_t n = 0; n < count; ++n) {
        std::string key = "K" + std::to_string((n * 7919) % count), value = "value " + std::to_string(n);
        memcpy(t.records->data() + n * (size_t)recordLen, key.data(), key.size());
        memcpy(t.records->data() + n * (size_t)recordLen + 12, value.data(), value.size());
    }
    kxw::Table kept = t;
    kept.records = std::make_shared<Bytes>(*t.records);
    Bytes expected = Build({kept});

    std::vector<kxw::Table> tables = {t};
    kxw::DataImagePlan plan;
    std::string err;
    ASSERT_TRUE(kxw::PlanDataImage(tables, &plan, &err)) << err;
    Bytes written(plan.size(), 0xAB);
    kxw::WriteDataImage(plan, written.data(), kxw::RELEASE_RECORDS);
    EXPECT_TRUE(written == expected) << "the image written while releasing the records differs";
    // The records were given back: most of their pages now read as zeros.
    size_t zeros = (size_t)std::count(t.records->begin(), t.records->end(), 0);
    EXPECT_GT(zeros, t.records->size() * 9 / 10);
}

TEST(DataImageTest, RefusesEncodedRecordsOfAWrongLength) {
    kxw::Table t = PenTable();
    t.records = std::make_shared<Bytes>(15, 'x');  // records are 10 bytes
    Bytes img;
    std::string err;
    EXPECT_FALSE(kxw::BuildDataImage({t}, &img, &err));
    EXPECT_EQ(err, "table ITEM: 15 bytes of records are not a whole number of 10-byte records");
}

TEST(DataImageTest, RefusesWhatCannotBeWritten) {
    struct Case {
        const char* name;
        kxw::Table table;
        const char* message;  // part of the refusal message
    };
    kxw::Table longId = PenTable();
    longId.tblId = std::string(48, 'i');
    kxw::Table zeroWidth = PenTable();
    zeroWidth.columns[1].size = 0;
    kxw::Table longValue = PenTable();
    longValue.rows = {{"A0123", "PEN"}};
    kxw::Table fewValues = PenTable();
    fewValues.rows = {{"A01"}};
    kxw::Table manyFields = PenTable();
    manyFields.patterns[0].params.assign(38, "p");  // 6 + 38 = 44 fields
    kxw::Table longField = PenTable();
    longField.patterns[0].condition = std::string(768, 'c');
    std::string terms21 = "A = ?";
    for (int i = 0; i < 20; ++i) terms21 += " and A = ?";
    Case cases[] = {
        {"TblId of 48 bytes", longId, "TblId longer than 47 bytes"},
        {"column of width 0", zeroWidth, "without a positive width"},
        {"value longer than its column", longValue, "value longer than column CODE"},
        {"row with too few values", fewValues, "1 values for 2 columns"},
        {"44 pattern fields", manyFields, "more than 43 pattern fields"},
        {"768-byte pattern field", longField, "pattern field longer than 767 bytes"},
        {"index without key term", AbcTable("A > ? and B < ?", {}), "no key term"},
        {"term naming no column", AbcTable("A = ? and D > ?", {}), "term 1 names no column: D"},
        {"key term without its column entry", AbcTable("A > ? and B > ? and C > ? and A = ?", {}),
         "key term 3 has no column entry 3"},
        {"overlapping key fields", AbcTable("A@ > ? and A = ? and B = ?", {}), "would overlap"},
        {"key value with a tab", AbcTable("A = ?", {{"a\tb", "", ""}}), "holds a byte below 0x20"},
        {"21 terms", AbcTable(terms21, {}), "more than 20 terms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes img;
        std::string err;
        EXPECT_FALSE(kxw::BuildDataImage({c.table}, &img, &err));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(DataImageTest, NonKeyColumnsAndUnindexedConditionsAreNotChecked) {
    // A full-scan pattern is stored as given, even naming no column; a tab outside the key is fine.
    kxw::Table t = AbcTable("A = ?", {{"a", "x\ty", ""}});
    kxw::Pattern scan;
    scan.name = "SCAN";
    scan.condition = "NOPE = ? and  = ";
    t.patterns.push_back(scan);
    kxw::ImageLayout lay;
    Bytes img = Build({t}, &lay);
    EXPECT_EQ(Text(img, lay.tables[0].patterns[1].fieldPos[2]), "NOPE = ? and  = ");
}

}  // namespace
