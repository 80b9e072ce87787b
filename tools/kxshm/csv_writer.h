// Writing CSV records that the CSV data file reader reads back to the same values: fields quoted
// when they hold a comma, a quote, a carriage return or a line feed (or are empty), quotes
// doubled, records ended by CRLF.
#ifndef KXSHM_CSV_WRITER_H
#define KXSHM_CSV_WRITER_H

#include <string>
#include <vector>

namespace kxshm {

// Appends one record, with its line end, to *out.
void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out);

}  // namespace kxshm

#endif  // KXSHM_CSV_WRITER_H
