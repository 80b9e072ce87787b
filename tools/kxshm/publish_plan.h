// What one publish will do, worked out completely before the first byte is written: the image of
// each group, its position and keys, which face it goes into and whether that face fits.
#ifndef KXSHM_PUBLISH_PLAN_H
#define KXSHM_PUBLISH_PLAN_H

#include <stddef.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "manifest.h"
#include "mng_view.h"
#include "publish_state.h"
#include "publisher.h"
#include "segment_writer.h"

namespace kxshm {

enum { FACE_A = 0, FACE_B = 1 };

struct GroupPlan {
    const ManifestGroup* group = nullptr;
    // The tables and the layout of the data segment they make, written into the face only once
    // it may be written (see WriteGroupImage); the plan refers to the tables.
    std::shared_ptr<const std::vector<kxw::Table>> tables;
    kxw::DataImagePlan image;
    int position = 0;
    bool isNew = false;      // not yet in the group list
    key_t keys[2] = {0, 0};  // face A, face B
    bool exists[2] = {false, false};
    size_t size[2] = {0, 0};  // of an existing face, or the size a new one gets
    int target = FACE_A;      // the face that is not current, which this publish writes
    std::string storedName;   // the name in the group list (the manifest's, or a grown one)
    int grownFrom = -1;       // the position this group outgrew, or -1
    bool unchanged = false;   // the image equals the current face byte for byte
};

// Lays out each group's image (every check the writer makes, nothing written yet). False with
// messages on stderr.
bool BuildImages(const Manifest& m, std::vector<GroupPlan>* plans);

// Writes the group's image into dst (at least image.size() bytes; what lies after the image is
// not touched) and runs the face checks over it there, as queries will read it. The records of the
// group's tables are given back to the system as they are copied: a plan is written once. False
// with the faults on stderr.
bool WriteGroupImage(const GroupPlan& p, unsigned char* dst);

// The group's image in a buffer of its own, for comparing it with what is published.
std::vector<unsigned char> ImageBytes(const GroupPlan& p);

// Places the groups against what is published (info is empty when there is no management
// segment yet): positions, keys, target faces, the sizes of faces to create, and the refusals:
// more than 100 groups, keys that changed or are taken, data that does not fit an existing face.
// Existing faces must be the publisher's own (see TrustSegment).
bool PlanGroups(const MngInfo& info, const PublishOptions& o, PublishState& state, std::vector<GroupPlan>* plans,
                std::string* err);

}  // namespace kxshm

#endif  // KXSHM_PUBLISH_PLAN_H
