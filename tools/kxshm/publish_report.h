// What a publish changes, worked out against what queries read now: the tables it adds, changes,
// keeps and drops, and the groups whose data is byte-identical to their current face (which are
// then not rewritten). The plan is printed before anything is written; --dry-run stops there.
#ifndef KXSHM_PUBLISH_REPORT_H
#define KXSHM_PUBLISH_REPORT_H

#include <string>
#include <vector>

#include "mng_view.h"
#include "publish_plan.h"

namespace kxshm {

enum TableChangeKind { TABLE_ADDED, TABLE_CHANGED, TABLE_UNCHANGED, TABLE_DROPPED };

struct TableChange {
    std::string id;
    std::string group;     // the manifest's group (for a dropped table: the group that held it)
    std::string oldGroup;  // the stored group the directory names now, empty when added
    TableChangeKind kind = TABLE_ADDED;
};

// Compares every planned group with the current face of its position: sets unchanged on the plans
// whose image equals that face byte for byte (the rest of the face zero), and returns the table
// changes from the current directory to the manifest's.
std::vector<TableChange> CompareWithPublished(const MngInfo& info, std::vector<GroupPlan>* plans);

// "table ITEM: added to group G" lines for every change but the unchanged tables.
void PrintTableChanges(const std::vector<TableChange>& changes);
// The sizes and places of the plan, one line per group (for --dry-run).
void PrintGroupPlans(const std::vector<GroupPlan>& plans, bool force);

}  // namespace kxshm

#endif  // KXSHM_PUBLISH_REPORT_H
