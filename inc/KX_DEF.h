// Basic definitions shared by every source of the library and by hosts that include its headers.
#ifndef KX_DEF_H
#define KX_DEF_H

// An int-sized boolean, as the stored records and the segment class use it.
typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The library is built with hidden visibility; only declarations marked KX_EXPORT are part of its
// dynamic symbol table. Hosts see the same macro as an ordinary default-visibility attribute.
#define KX_EXPORT __attribute__((visibility("default")))

#endif  // KX_DEF_H
