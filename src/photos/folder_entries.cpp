#include "photos/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "photos/unique_fd.h"

namespace shotsieve {

namespace {

// What a C library's folder stream reads at once; on the heap, as a host's
// thread may have a small stack.
constexpr std::size_t kEntriesBuffer = 32 * 1024;

// The kernel's entries read straight into a buffer: a folder stream
// (fdopendir) costs three more system calls a folder, and a walk lists
// thousands of them.
bool readEntries(int folderFd, const VisitFolderEntry& visit, int& error) {
  const std::unique_ptr<char[]> buffer(new char[kEntriesBuffer]);
  for (bool first = true;; first = false) {
    const ssize_t got = ::getdents64(folderFd, buffer.get(), kEntriesBuffer);
    if (got <= 0) {
      if (got < 0) error = errno;
      return got == 0 || !first;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!visit(FolderEntry{name, entry->d_type, static_cast<ino_t>(entry->d_ino)})) return true;
    }
  }
}

}  // namespace

bool forEachFolderEntry(int folderFd, const VisitFolderEntry& visit) {
  const UniqueFd own(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int error = 0;
  return own && readEntries(own.get(), visit, error);
}

bool forEachFolderEntryFromStart(int folderFd, const VisitFolderEntry& visit, int& error) {
  error = 0;
  if (::lseek(folderFd, 0, SEEK_SET) == 0) return readEntries(folderFd, visit, error);
  // A file system that cannot take a folder back to its start: a handle of its own, as a stream would.
  const UniqueFd own(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) {
    error = errno;
    return false;
  }
  return readEntries(own.get(), visit, error);
}

}  // namespace shotsieve
