// Checks one value against its column.
#include "value_rules.h"

#include <stdio.h>

#include "KX_SHMCOM.h"
#include "query/number_text.h"

namespace kxshm {

// Scans the bytes first, then checks the length, then the number, and returns the first fault it
// meets, so a value with several faults reports one. Faults of a single byte carry its offset. In
// columns outside the index key, control bytes other than NUL and the fill byte pass.
std::optional<ValueFault> CheckValue(const ManifestTable& t, size_t c, const std::string& v) {
    const kxw::Column& col = t.table.columns[c];
    for (size_t i = 0; i < v.size(); ++i) {
        unsigned char ch = (unsigned char)v[i];
        if (ch == 0 || ch == KX_FILL_BYTE)
            return ValueFault{i, std::string("value holds ") + (ch ? "the fill byte 0x1F" : "a NUL byte") +
                                     " (column " + col.name + ")"};
        if (ch < 0x20 && t.keyColumn[c]) {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02x", ch);
            return ValueFault{i, std::string("byte ") + hex + " in index key column " + col.name +
                                     "; key values must not hold bytes below 0x20"};
        }
    }
    if ((long)v.size() > col.size)
        return ValueFault{0, "value longer than column " + col.name + " (" + std::to_string(col.size) + " bytes)"};
    // The number is read from a C string, which a NUL would cut short; the scan above has already
    // ruled that out.
    long double ld;
    if (t.numeric[c] && to_long_double(v.c_str(), &ld) != 0)
        return ValueFault{0, "value of numeric column " + col.name + " is not a number: " + v};
    return std::nullopt;
}

}  // namespace kxshm
