// A small FUSE file system that fails the way network and FUSE file systems
// do: one folder of files held in memory, whose close fails with EIO or
// EDQUOT (a flush that could not store what it was given), whose writes
// store nothing, or whose writes past a limit of N bytes in a file are
// acknowledged and never stored, after which its flush and fsync fail with
// EIO (as sshfs does when the server's disk is full). In the mode hold-opens
// an open waits while the test acts: armed by a file DIR.hold-read or
// DIR.hold-write beside the mount, the next open for reading or for writing
// removes it, makes DIR.held and waits until the test removes that.
// Usage: faulty_fs close-eio|close-edquot|store-nothing|drop-past-N|hold-opens
// DIR. It stays in the foreground and unmounts on SIGTERM.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

struct Mode {
  int flushError = 0;
  bool storeNothing = false;
  std::size_t storedLimit = SIZE_MAX;
  bool holdOpens = false;
};

Mode TheMode;
std::string Mount;    // the folder mounted, for the markers beside it
bool Dropped = false; // a write past the limit was acknowledged
std::map<std::string, std::string> Files;

std::string *Find(const char *path) {
  const auto found = Files.find(path);
  return found == Files.end() ? nullptr : &found->second;
}

int GetAttributes(const char *path, struct stat *info, fuse_file_info *) {
  *info = {};
  if (std::string_view(path) == "/") {
    info->st_mode = S_IFDIR | 0755;
    info->st_nlink = 2;
    return 0;
  }
  const std::string *file = Find(path);
  if (file == nullptr)
    return -ENOENT;
  info->st_mode = S_IFREG | 0666;
  info->st_nlink = 1;
  info->st_size = static_cast<off_t>(file->size());
  return 0;
}

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// Waits, where the test has armed it for this kind of open, until the test
// has done what it does while the open is held (at most a minute).
void HoldIfArmed(int flags) {
  const std::string armed =
      Mount + ((flags & O_ACCMODE) == O_RDONLY ? ".hold-read" : ".hold-write");
  if (!TheMode.holdOpens || unlink(armed.c_str()) != 0)
    return;
  const std::string held = Mount + ".held";
  close(open(held.c_str(), O_WRONLY | O_CREAT, 0644));
  for (int tries = 0; tries < 60000 && Exists(held); ++tries)
    usleep(1000);
}

// The data goes straight to write: a write that stores nothing reaches the
// caller as it is, with no page cache between.
int Open(const char *path, fuse_file_info *info) {
  HoldIfArmed(info->flags);
  std::string *file = Find(path);
  if (file == nullptr)
    return -ENOENT;
  if (info->flags & O_TRUNC)
    file->clear();
  info->direct_io = 1;
  return 0;
}

int Create(const char *path, mode_t, fuse_file_info *info) {
  Files[path];
  return Open(path, info);
}

int Truncate(const char *path, off_t size, fuse_file_info *) {
  std::string *file = Find(path);
  if (file == nullptr)
    return -ENOENT;
  file->resize(static_cast<std::size_t>(size));
  return 0;
}

int Write(const char *path, const char *data, std::size_t size, off_t offset,
          fuse_file_info *) {
  std::string *file = Find(path);
  if (file == nullptr)
    return -ENOENT;
  if (TheMode.storeNothing)
    return 0;
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t stored =
      at >= TheMode.storedLimit ? 0 : std::min(size, TheMode.storedLimit - at);
  Dropped = Dropped || stored < size;
  if (file->size() < at + stored)
    file->resize(at + stored);
  file->replace(at, stored, data, stored);
  return static_cast<int>(size);
}

int Read(const char *path, char *buffer, std::size_t size, off_t offset,
         fuse_file_info *) {
  const std::string *file = Find(path);
  if (file == nullptr)
    return -ENOENT;
  const auto at = static_cast<std::size_t>(offset);
  if (at >= file->size())
    return 0;
  const std::size_t count = std::min(size, file->size() - at);
  std::memcpy(buffer, file->data() + at, count);
  return static_cast<int>(count);
}

// Linux hands the flush's error to close().
int Flush(const char *, fuse_file_info *) {
  return Dropped ? -EIO : -TheMode.flushError;
}

int Sync(const char *, int, fuse_file_info *) {
  return Dropped ? -EIO : 0;
}

int Unlink(const char *path) {
  return Files.erase(path) == 1 ? 0 : -ENOENT;
}

bool TakeMode(std::string_view name) {
  if (name == "close-eio")
    TheMode.flushError = EIO;
  else if (name == "close-edquot")
    TheMode.flushError = EDQUOT;
  else if (name == "store-nothing")
    TheMode.storeNothing = true;
  else if (name == "hold-opens")
    TheMode.holdOpens = true;
  else if (name.starts_with("drop-past-"))
    TheMode.storedLimit = std::strtoull(name.data() + 10, nullptr, 10);
  else
    return false;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 || !TakeMode(argv[1])) {
    std::fprintf(stderr,
                 "usage: %s close-eio|close-edquot|store-nothing|drop-past-N|"
                 "hold-opens DIR\n",
                 argv[0]);
    return 2;
  }
  Mount = argv[2];
  fuse_operations operations{};
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.create = Create;
  operations.truncate = Truncate;
  operations.write = Write;
  operations.read = Read;
  operations.flush = Flush;
  operations.fsync = Sync;
  operations.unlink = Unlink;
  char foreground[] = "-f", oneThread[] = "-s";
  char *arguments[] = {argv[0], foreground, oneThread, argv[2], nullptr};
  return fuse_main(4, arguments, &operations, nullptr);
}
