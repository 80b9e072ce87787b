// The default grace period: how long a query may still be reading a face after its flag switched
// away. The longest query reads a whole table (AllDataOutput, or a scan that matches every row), so
// the wait is the time to read the largest table published at a rate well below what a loaded
// machine manages, and never less than a floor.
#ifndef KXSHM_GRACE_RULE_H
#define KXSHM_GRACE_RULE_H

#include "manifest.h"

namespace kxshm {

const long c_GraceFloorMs = 200;
const long c_GraceCeilingMs = 3600000;
const long c_ConservativeReadBytesPerSecond = 8L << 20;  // record bytes a full read gets through

// The grace period for what m publishes: its largest table's record bytes at the conservative rate,
// at least the floor and at most the ceiling.
long DerivedGraceMs(const Manifest& m);

}  // namespace kxshm

#endif  // KXSHM_GRACE_RULE_H
