// Publishing a manifest into shared memory while queries keep running.
//
// Faces and flags. Each memory group has two data segments of one structure, face A and face B;
// its flag in the group list says which one queries read. The directory in the management segment
// has two faces and a flag of its own. A query reads the directory flag and its group's flag once,
// at its start, and then reads only the face it chose. So the publisher never writes a face that
// is current: it writes each group's tables into the group's other face, switches the group flag,
// then writes the directory into its other face and switches the directory flag. A query that
// chose a face just before its flag switched may still be reading that face, so the publisher does
// not write a face again until a grace period has passed since the switch that left it (see
// PublisherLock). Queries must therefore not run longer than the grace period.
//
// A face that exists keeps its size (readers hold it attached, and an attached segment cannot
// grow); data that does not fit it is refused before anything is written. New faces are made
// larger than their first data by a spare factor, so later data can grow into them.
//
// Keys. The management segment lives under the management key K. A new group at group position i
// gets the face keys the manifest gives, else K + 1 + 2i (face A) and K + 2 + 2i (face B); a group
// that is already published keeps its position and keys. A new group's record is written as soon
// as its faces exist (flag 0, its name last), so a failed publish leaves nothing that remove cannot
// find.
#ifndef KXSHM_PUBLISHER_H
#define KXSHM_PUBLISHER_H

#include <sys/types.h>

#include <string>

#include "manifest.h"

namespace kxshm {

struct PublishOptions {
    key_t key = 0;
    int mode = 0640;         // permission bits of segments this publish creates
    bool modeGiven = false;  // --mode given: existing segments get it too
    bool adopt = false;      // take over segments of this user that no publisher recorded
    long graceMs = -1;       // wait after a switch before the face it left is written again; -1: derived
    double spare = 2.0;      // new faces hold spare times their first data
    bool wait = true;        // wait for a lock held by another writer (else fail at once)
    bool mustBeNew = false;  // refuse when a management segment exists under the key
    long dataGraceMs = 0;    // set by Publish: the grace period derived from the manifest
    bool dryRun = false;     // print the plan and sizes, write nothing
    bool force = false;      // rewrite groups whose data is unchanged
};

// Publishes m; returns an exit status. Messages go to standard error, the summary to standard
// output.
int Publish(const Manifest& m, const PublishOptions& o);

}  // namespace kxshm

#endif  // KXSHM_PUBLISHER_H
