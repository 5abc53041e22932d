// A small FUSE file system that fails the way network and FUSE file systems
// do: one folder of files held in memory, whose close fails with EIO or
// EDQUOT (a flush that could not store what it was given), or whose writes
// store nothing. Usage: faulty_fs close-eio|close-edquot|store-nothing DIR
// It stays in the foreground and unmounts on SIGTERM.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace {

struct Mode {
  int flushError = 0;
  bool storeNothing = false;
};

Mode TheMode;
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

// The data goes straight to write: a write that stores nothing reaches the
// caller as it is, with no page cache between.
int Open(const char *path, fuse_file_info *info) {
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
  if (file->size() < at + size)
    file->resize(at + size);
  file->replace(at, size, data, size);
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
  return -TheMode.flushError;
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
  else
    return false;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3 || !TakeMode(argv[1])) {
    std::fprintf(stderr, "usage: %s close-eio|close-edquot|store-nothing DIR\n",
                 argv[0]);
    return 2;
  }
  fuse_operations operations{};
  operations.getattr = GetAttributes;
  operations.open = Open;
  operations.create = Create;
  operations.truncate = Truncate;
  operations.write = Write;
  operations.read = Read;
  operations.flush = Flush;
  operations.unlink = Unlink;
  char foreground[] = "-f", oneThread[] = "-s";
  char *arguments[] = {argv[0], foreground, oneThread, argv[2], nullptr};
  return fuse_main(4, arguments, &operations, nullptr);
}
