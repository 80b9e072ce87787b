// Tables read from a PostgreSQL database with one SELECT each, all in one transaction at
// REPEATABLE READ, READ ONLY: every query of one publish sees the same snapshot, whatever other
// sessions commit meanwhile.
//
// The connection is a libpq connection string or URI; a bare word is a service name
// ("service=WORD"). The manifest never holds the password: a connection text that sets one is
// refused, and libpq takes it from its own sources (PGPASSWORD, PGPASSFILE or ~/.pgpass, a
// service file).
//
// Each session is set to DateStyle ISO, TimeZone UTC, extra_float_digits 1 and IntervalStyle
// postgres before the transaction begins, so values convert the same on every host.
#ifndef KXSHM_PG_SOURCE_H
#define KXSHM_PG_SOURCE_H

#include <string>
#include <vector>

#include "manifest.h"

namespace kxshm {

// Fills the rows of every table in tables (all with connection as their database). Values are
// the server's text form, with booleans as 1 and 0; NULL, bytea and NaN or infinite numbers are
// refused. A failed connection marks *problems unreachable.
void ReadPostgresTables(const std::string& connection, const std::vector<ManifestTable*>& tables, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_PG_SOURCE_H
