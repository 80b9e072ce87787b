// The benchmark data set and the segments that publish it.
//
// One generator gives every implementation the same records: the item table ("ITEM", 1M records of
// 72 bytes with a unique 12-byte key) stands in the directory and the definition list behind 100
// small tables, and a second table ("ITEM100K", the first 100,000 records) serves the all-rows
// workload. The writer lays out the data segment with the item table's key index; the segments get
// private keys and are marked for removal as soon as the library has attached them, so they vanish
// with the process however it ends. Before that, exit and fatal signals remove them.
//
// Thread safety: Setup() runs once on the main thread before any benchmark; everything after it is
// read-only and may be used from any thread.
#ifndef KX_BENCH_DATA_H
#define KX_BENCH_DATA_H

#include <stddef.h>

#include <string>
#include <vector>

namespace kxb {

// Columns of both item tables, in record order, and their widths.
enum { COL_KEY, COL_CAT, COL_NAME, COL_PRICE, COL_QTY, COL_NOTE, COL_COUNT };
extern const char* const c_ColumnNames[COL_COUNT];
extern const long c_ColumnSizes[COL_COUNT];
const long c_RecordLen = 72;
const long c_KeyLen = 12;
const long c_IndexRowLen = c_KeyLen + 12;  // key field and record position

const char c_ItemTable[] = "ITEM";
const char c_SmallItemTable[] = "ITEM100K";
const long c_SmallItemRecords = 100000;
const int c_OtherTables = 100;

// Access patterns of the item table.
const char c_ByKey[] = "BY_KEY";      // KEY = ?                       (indexed)
const char c_ByCat[] = "BY_CAT";      // CAT = ?                       (full scan, ~2% match)
const char c_ByPrice[] = "BY_PRICE";  // PRICE@ >= ? and PRICE@ <= ?   (full scan, ~1% match)
const int c_Categories = 50;

// The values of record n (each at most its column width, without fill bytes).
std::vector<std::string> RecordValues(long n, long lRecords);
// The key of record n, and a 12-byte key that no record has (it sorts between two stored keys).
std::string KeyOf(long n, long lRecords);
std::string MissingKey(long i, long lRecords);
// A stored value padded with fill bytes to its column.
std::string Padded(const std::string& value, long width);

// The published item data, as the segments hold it.
struct Published {
    long lRecords = 0;                     // records of the item table
    const unsigned char* pData = nullptr;  // data segment (face A), attached read-only for baselines
    size_t lDataSize = 0;
    long lItemDataPos = 0;   // TblDataPos of the item table
    long lItemIndexPos = 0;  // index area of BY_KEY
    long lSmallDataPos = 0;  // TblDataPos of the 100k table
    std::string itemHeader;  // header line of the item tables' result text
};

// Builds and publishes everything; sets KX_SHM1001_MEMORYID and KX_LogFileName for the library.
// Aborts the run with a message when the segments cannot be made. lRecords: item table size.
void Setup(long lRecords);
const Published& Data();
// Marks every segment for removal (after the library has attached them all); safe to call twice.
void ReleaseSegments();

}  // namespace kxb

#endif  // KX_BENCH_DATA_H
