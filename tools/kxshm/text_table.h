// Printing a query's result text (a header line of column names, then one line per record, fields
// separated by tabs): as aligned columns for people, or as the tab-separated data files that
// publish reads.
#ifndef KXSHM_TEXT_TABLE_H
#define KXSHM_TEXT_TABLE_H

#include <stdio.h>

#include <string>

namespace kxshm {

// Columns padded to their widest cell (in terminal cells: East Asian wide characters count two),
// two blanks apart; fill bytes shown as blanks, trailing blanks dropped.
void PrintAligned(const std::string& text, FILE* out);

// Each field without its trailing fill bytes, tab-separated: a data file publish can read back.
void PrintTsv(const std::string& text, FILE* out);

// Terminal cells that the UTF-8 text s takes (bytes that are not UTF-8 count one each).
size_t DisplayWidth(const std::string& s);

}  // namespace kxshm

#endif  // KXSHM_TEXT_TABLE_H
