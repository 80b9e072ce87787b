// The rules a manifest's access patterns must follow so that the library reads them as written:
// well-formed conditions on existing columns, known operators and one kind of connective, as many
// parameter names as placeholders, numbers where terms compare numerically, and index keys at the
// offsets the library's index search reads.
#ifndef KXSHM_PATTERN_RULES_H
#define KXSHM_PATTERN_RULES_H

#include "manifest.h"

namespace kxshm {

// Checks every pattern of t; marks the columns that numeric terms compare (t->numeric) and the
// key columns of its indexes (t->keyColumn). Problems are placed at each pattern's condition.
void CheckPatterns(ManifestTable* t, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_PATTERN_RULES_H
