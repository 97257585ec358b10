// The point file: 844-byte records, one per data point, no header.
#pragma once

#include "core/model.h"

namespace quellar {

// Fills Points[1..NData] from the first NData records of the file `name` (UTF-16, opened
// by its UTF-8 form); remembers the name as the file last used.
void ReadPointFile(const Text& name);
// Writes Points[1..NData] to the file `name` (a new file renamed into place, so a failed
// rewrite leaves the previous file intact); remembers the name.
void RewritePointFile(const Text& name);
// Deletes the file last read or written; errors are ignored.
void DeletePointFile();

}  // namespace quellar
