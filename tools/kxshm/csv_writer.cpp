#include "csv_writer.h"

namespace kxshm {

void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out) {
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (i) *out += ',';
        // An empty field is quoted so that a one-column record never reads as a blank line.
        if (!f.empty() && f.find_first_of(",\"\r\n") == std::string::npos) {
            *out += f;
            continue;
        }
        *out += '"';
        for (char ch : f) {
            if (ch == '"') *out += '"';
            *out += ch;
        }
        *out += '"';
    }
    *out += "\r\n";
}

}  // namespace kxshm
