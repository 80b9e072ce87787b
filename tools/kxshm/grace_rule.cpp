// The default grace period from the size of the largest table.
#include "grace_rule.h"

namespace kxshm {

long DerivedGraceMs(const Manifest& m) {
    double largest = 0;
    for (const ManifestGroup& g : m.groups) {
        for (const ManifestTable& t : g.tables) {
            // Every source encodes its records straight into records; rows only when none is set.
            double width = 0;
            for (const kxw::Column& c : t.table.columns) width += (double)c.size;
            double bytes = t.table.records ? (double)t.table.records->size() : width * (double)t.table.rows.size();
            if (bytes > largest) largest = bytes;
        }
    }
    double ms = largest * 1000.0 / (double)c_ConservativeReadBytesPerSecond;
    if (ms < (double)c_GraceFloorMs) return c_GraceFloorMs;
    if (ms > (double)c_GraceCeilingMs) return c_GraceCeilingMs;
    return (long)ms + 1;
}

}  // namespace kxshm
