// The rules every value of a table obeys before it is stored, whatever source it came from: it
// fits its column, holds no NUL or fill byte (0x1F), reads whole as a number in a numeric column
// and holds no byte below 0x20 in an index key column.
#ifndef KXSHM_VALUE_RULES_H
#define KXSHM_VALUE_RULES_H

#include <stddef.h>

#include <optional>
#include <string>

#include "manifest.h"

namespace kxshm {

struct ValueFault {
    size_t offset = 0;  // the byte of the value the fault lies at (0 for faults of the whole value)
    std::string what;   // names the column, e.g. "value longer than column NAME (6 bytes)"
};

// Nothing when value v may be stored in column c of t.
std::optional<ValueFault> CheckValue(const ManifestTable& t, size_t c, const std::string& v);

}  // namespace kxshm

#endif  // KXSHM_VALUE_RULES_H
