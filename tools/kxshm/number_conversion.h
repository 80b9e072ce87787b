// How database numbers become the texts that tables store.
#ifndef KXSHM_NUMBER_CONVERSION_H
#define KXSHM_NUMBER_CONVERSION_H

#include <string>

namespace kxshm {

// The shortest decimal text that strtod reads back to exactly d ("0.1", "120", "1e+20"). Empty
// for NaN and infinities, which no numeric comparison can use.
std::string ShortestRealText(double d);

}  // namespace kxshm

#endif  // KXSHM_NUMBER_CONVERSION_H
