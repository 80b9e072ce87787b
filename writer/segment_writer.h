// The segment writer: lays out management and data segments exactly as readers expect them and
// places them in System V shared memory.
#ifndef KXW_SEGMENT_WRITER_H
#define KXW_SEGMENT_WRITER_H

#include "condition_terms.h"
#include "data_image.h"
#include "mng_image.h"
#include "segment_store.h"

#endif  // KXW_SEGMENT_WRITER_H
