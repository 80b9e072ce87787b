// The order in which a publish makes its changes visible, so that every state a query can see is
// one a manifest describes:
//
// 1. When tables leave the directory or move to another group, the directory first switches to a
//    face listing only the tables that stay in their group. A table leaves the directory before it
//    leaves its group.
// 2. Every group's non-current face is written (new groups are listed only once their face is).
// 3. When step 1 switched, the groups wait for the grace period since that switch, so no query that
//    found a leaving table in the old directory face is still on its way to the group.
// 4. The groups switch, one after another: a query of two groups in the middle of a publish can
//    see one new and one old.
// 5. The directory switches to the new list. A table joins its group before the directory.
#ifndef KXSHM_PUBLISH_ORDER_H
#define KXSHM_PUBLISH_ORDER_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manifest.h"
#include "mng_view.h"

namespace kxshm {

typedef std::vector<std::pair<std::string, std::string>> DirList;  // table id, group name

// The entries of the directory face queries read now.
DirList CurrentDirectory(const MngInfo& info);
// The entries of current that stay in the same group in next, or whose group does not switch in
// this publish (its faces keep what queries read): step 1's list.
DirList StayingEntries(const DirList& current, const DirList& next, const std::set<std::string>& switching);

// Writes list into the directory face that is not current and returns the flag value that makes
// it current (1 face A, 2 face B); the caller switches.
long WriteDirectoryFace(unsigned char* mng, const DirList& list);

}  // namespace kxshm

#endif  // KXSHM_PUBLISH_ORDER_H
