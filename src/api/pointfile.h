// The point file: 844-byte records, one per data point, no header.
#pragma once

#include "core/model.h"

namespace quellar {

// Fills Points[1..NData] from the first NData records of the file `name` (the host's UTF-16
// name); remembers the name as the file last used, and holds the file's lock for the model
// (another model holding it is the input/output error). A negative NData is the range error.
void ReadPointFile(const Text& name);
// Writes Points[1..NData] to the file `name` in one write (a new file renamed into place,
// so a failed rewrite leaves the previous file intact); remembers the name. The lock, when
// held, moves to the new file.
void RewritePointFile(const Text& name);
// Gives up the lock and deletes the file last read or written; errors are ignored.
void DeletePointFile();
// Gives up the lock and forgets the file (a model that failed to load, and the module put
// back as a freshly loaded library has it).
void ReleasePointFile();

}  // namespace quellar
