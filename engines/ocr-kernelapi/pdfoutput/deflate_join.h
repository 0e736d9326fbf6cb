// Raw Deflate streams made apart (in parallel, by a compressor that only
// writes whole streams) joined into one: every stream but the last is made to
// go on, and the streams one after the other are then a single stream.
#pragma once

#include <string>

namespace qv::kernel::pdf {

// Turns the complete raw Deflate stream `stream` into one that another
// stream may follow: its last block loses the final-block flag and an empty
// stored block brings it to a byte boundary (what zlib's sync flush writes).
// Throws std::runtime_error when `stream` is not one complete Deflate stream.
void continueDeflateStream(std::string& stream);

}  // namespace qv::kernel::pdf
