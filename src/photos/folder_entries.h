#pragma once

#include <functional>
#include <string_view>

#include <sys/types.h>

namespace shotsieve {

// The name, type (a DT_ value, DT_UNKNOWN where the file system does not
// say) and inode of an entry of a folder.
struct FolderEntry {
  std::string_view name;
  unsigned char type;
  ino_t inode;
};
using VisitFolderEntry = std::function<bool(const FolderEntry& entry)>;

// Calls `visit` with each entry of the open folder but "." and "..", until
// it returns false. Reads through a descriptor of its own, so the folder's
// handle keeps its place. False when the folder cannot be read.
bool forEachFolderEntry(int folderFd, const VisitFolderEntry& visit);

// The same through the handle itself, from the folder's first entry: its
// place is moved, so a handle that others read entries through at the same
// time must not be given. False when nothing could be read; `error` is the
// errno of a read that failed, at the start or part way, else 0.
bool forEachFolderEntryFromStart(int folderFd, const VisitFolderEntry& visit, int& error);

}  // namespace shotsieve
