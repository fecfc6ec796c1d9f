// Standard output kept for one kind of output alone (kesparo-extract's JSON
// Lines): the stream returned writes to what standard output was, and
// standard output itself is pointed at standard error, so that nothing
// else the program prints (notes, error messages) mixes with it.
#ifndef KESPARO_PLATFORM_STANDARD_OUTPUT_H
#define KESPARO_PLATFORM_STANDARD_OUTPUT_H

#include <cstdio>

namespace kesparo {

// nullptr when it cannot be done; standard output is then left as it was.
std::FILE* take_standard_output();

}  // namespace kesparo

#endif
