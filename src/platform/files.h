// The files of the host: opened by the UTF-16 name the host gave (on Linux by its UTF-8
// form, on Windows by the UTF-16 name itself), read from the start, replaced whole, deleted,
// and held under an advisory lock.
//
// The lock says "a model of this module works on this file": it is taken when the file is
// opened for reading, moves with the file when the file is replaced, and lasts until the
// handle is closed (or the process ends). On Linux it is flock(2) on the file; on Windows a
// LockFileEx range far beyond the end of the file, so that it never stands in the way of a
// host reading or writing the data. Every failure is the input/output error; its message
// names the file and says why.
#pragma once

#include "core/model.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quellar {

// A file descriptor (Linux) or a HANDLE (Windows); kNoFile when none is open.
using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// The name as messages show it: UTF-8, in double quotes. A name with a zero character is
// the input/output error (no file can have it).
std::string QuotedFileName(const Text& name);

// Opens the existing file `name` for reading under the lock. When another handle, of this
// process or another, holds the lock, the input/output error says that the file is in use
// by another model.
FileHandle OpenLocked(const Text& name);

// Reads up to `count` bytes from the start of the open file; returns the number read,
// fewer only at the end of the file.
size_t ReadFromStart(FileHandle file, const Text& name, unsigned char* buffer, size_t count);

// Replaces the file `name` by `count` bytes: a new file beside it (with the old one's
// permissions on Linux) receives them in one write and is renamed over it, so that the
// name shows the old contents or the new, never a part. When `lock` is open, the new file
// takes the lock before it is renamed and `lock` becomes its handle; when it is kNoFile,
// no lock is taken. On a failure the old file stays as it was and `lock` is unchanged.
void ReplaceWholeFile(const Text& name, const unsigned char* bytes, size_t count, FileHandle& lock);

// Closes the handle (and so gives up its lock); kNoFile afterwards.
void CloseFile(FileHandle& file);

// Deletes the file `name`, whose handle `lock` is (kNoFile: none), and closes the handle;
// a failure to delete is ignored. kNoFile afterwards.
void DeleteLockedFile(const Text& name, FileHandle& lock);

// Waits until every handle of a replaced or deleted file is closed (see files.cpp: on Linux
// such handles are closed off the caller's thread).
void FinishPendingCloses();

// Deletes the file `name`; a failure is ignored.
void DeleteFileQuietly(const Text& name);

}  // namespace quellar
