// The running executable's path on Linux: the file that the
// program's own code was mapped from, or without /proc the command's own
// name as the shell found it. It is taken at start-up in room of its own,
// before the program has any memory: even the report of memory running out
// at the start names the module.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/auxv.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/layer.h"
#include "platform/linux/utf8.h"
#include "platform/platform.h"

namespace platform {

namespace {

// A path put together in fixed room: a longer one could not be opened by its
// name either. A part that does not fit leaves the path empty.
class FixedPath {
public:
  bool Append(std::string_view part) {
    if (part.size() >= sizeof bytes_ - length_) {
      length_ = 0;
      return false;
    }
    std::copy(part.begin(), part.end(), bytes_ + length_);
    length_ += part.size();
    bytes_[length_] = '\0';
    return true;
  }
  void Clear() { length_ = 0; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return {bytes_, length_}; }
  const char *CString() const { return length_ == 0 ? "" : bytes_; }
  // Room for a system call to fill, then the count it gave.
  char *Room() { return bytes_; }
  static constexpr std::size_t RoomSize = PATH_MAX;
  void Filled(std::size_t length) {
    length_ = length < RoomSize ? length : 0; // RoomSize: it may be cut
    bytes_[length_] = '\0';
  }

private:
  char bytes_[PATH_MAX + 1] = {};
  std::size_t length_ = 0;
};

FixedPath ExecutableAtStart;

// The mapping of a file into the process, as a line of /proc/self/maps
// gives it: "start-end perms offset major:minor inode   path".
struct Mapping {
  // Its link's name: two addresses of two digits a byte, a dash, a NUL.
  char range[sizeof(std::uintptr_t) * 4 + 2] = {};
  dev_t device = 0;
  ino_t inode = 0;
  FixedPath path;
};

template <class Number>
Number Parsed(std::string_view &text, int base, char end) {
  Number number = 0;
  const auto parsed =
      std::from_chars(text.data(), text.data() + text.size(), number, base);
  text.remove_prefix(static_cast<std::size_t>(parsed.ptr - text.data()));
  if (!text.empty() && text.front() == end)
    text.remove_prefix(1);
  return number;
}

void SkipField(std::string_view &text) {
  const std::size_t space = text.find(' ');
  text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
}

// The kernel writes a newline in a mapped file's name as \012.
void Unescape(std::string_view name, FixedPath &path) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    const bool newline = name.substr(at, 4) == "\\012";
    if (!path.Append(newline ? "\n" : name.substr(at, 1)))
      return;
    at += newline ? 3 : 0;
  }
}

// Reads the mapping's fields from the rest of its line, after the range.
void ReadMapping(std::string_view line, std::uintptr_t start,
                 std::uintptr_t stop, Mapping &mapping) {
  // Without the zeros that a line puts before a short address, as the links
  // in map_files are named.
  char *at = mapping.range;
  char *const end = mapping.range + sizeof mapping.range - 1;
  at = std::to_chars(at, end, start, 16).ptr;
  *at++ = '-';
  *std::to_chars(at, end, stop, 16).ptr = '\0';
  SkipField(line); // permissions
  SkipField(line); // offset
  const auto major = Parsed<unsigned>(line, 16, ':');
  const auto minor = Parsed<unsigned>(line, 16, ' ');
  mapping.device = makedev(major, minor);
  mapping.inode = Parsed<ino_t>(line, 10, ' ');
  line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  Unescape(line, mapping.path);
}

// Whether the line of /proc/self/maps holds `address`; if so, its mapping.
bool MapsAddress(std::string_view line, std::uintptr_t address,
                 Mapping &mapping) {
  const auto start = Parsed<std::uintptr_t>(line, 16, '-');
  const auto stop = Parsed<std::uintptr_t>(line, 16, ' ');
  if (address < start || address >= stop)
    return false;
  ReadMapping(line, start, stop, mapping);
  return true;
}

// The line of /proc/self/maps whose range holds `address`, read a chunk at a
// time; false where there is none, or no /proc. A line longer than the chunk
// is passed over: none of the program's own is.
bool MappingOf(std::uintptr_t address, Mapping &mapping) {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char chunk[PATH_MAX + 256];
  std::size_t held = 0;
  bool skipping = false;
  bool found = false;
  for (ssize_t got;
       !found && (got = read(fd, chunk + held, sizeof chunk - held)) > 0;) {
    std::string_view text(chunk, held + static_cast<std::size_t>(got));
    for (std::size_t end;
         !found && (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
      found = !skipping && MapsAddress(text.substr(0, end), address, mapping);
      skipping = false;
    }
    skipping = skipping || text.size() == sizeof chunk;
    held = skipping ? 0 : text.size();
    std::memmove(chunk, text.data(), held);
  }
  close(fd);
  return found;
}

constexpr std::string_view DeletedMark = " (deleted)";

bool NamesMapped(const FixedPath &path, const Mapping &mapping) {
  struct stat named;
  return stat(path.CString(), &named) == 0 && named.st_dev == mapping.device &&
         named.st_ino == mapping.inode;
}

// The file that the program's own code was mapped from, which is the
// program however it was started: /proc/self/exe names the dynamic loader
// where the loader was started with the program as its argument. The link
// in map_files gives the name unescaped; kernels that keep it from
// unprivileged processes, and emulators, leave the line's own. The kernel
// marks a removed file, a memfd among them, " (deleted)": such a path names
// no file on disk, unless a file of that very name is the one mapped, and
// gives nothing here.
void FindMappedExecutable(FixedPath &path) {
  Mapping mapping;
  if (!MappingOf(reinterpret_cast<std::uintptr_t>(&FindMappedExecutable),
                 mapping))
    return;
  FixedPath link;
  if (link.Append("/proc/self/map_files/") && link.Append(mapping.range)) {
    const ssize_t length =
        readlink(link.CString(), path.Room(), FixedPath::RoomSize);
    path.Filled(length > 0 ? static_cast<std::size_t>(length) : 0);
  }
  if (path.Empty())
    path.Append(mapping.path.View());
  if (!path.View().starts_with('/') ||
      (path.View().ends_with(DeletedMark) && !NamesMapped(path, mapping)))
    path.Clear();
}

// A relative path taken against the current folder, which the run never
// changes; where that folder cannot be had the relative path serves as well.
void MakeAbsolute(std::string_view path, FixedPath &absolute) {
  if (!path.starts_with('/') &&
      getcwd(absolute.Room(), FixedPath::RoomSize) != nullptr) {
    absolute.Filled(std::strlen(absolute.Room()));
    if (absolute.Append("/") && absolute.Append(path))
      return;
  }
  absolute.Clear();
  absolute.Append(path);
}

// A bare command name found in PATH the way the shell found it to start the
// program (an empty entry is the current folder).
void SearchInPath(std::string_view name, FixedPath &found) {
  const char *variable = std::getenv("PATH");
  std::string_view folders = variable ? variable : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    FixedPath candidate;
    struct stat info;
    if (candidate.Append(folder.empty() ? "." : folder) &&
        candidate.Append("/") && candidate.Append(name) &&
        access(candidate.CString(), X_OK) == 0 &&
        stat(candidate.CString(), &info) == 0 && S_ISREG(info.st_mode))
      return MakeAbsolute(candidate.View(), found);
    if (colon == std::string_view::npos)
      return;
    folders.remove_prefix(colon + 1);
  }
}

// Without /proc, or where the program's file is on no disk, the program's
// own path is what started it: argv[0]. A
// program that runs with more rights than its caller trusts neither argv[0]
// nor PATH to say where it may write.
void FindStartedExecutable(const char *commandName, FixedPath &path) {
  const std::string_view name = commandName ? commandName : "";
  if (name.empty() || getauxval(AT_SECURE) != 0)
    return;
  if (name.find('/') != std::string_view::npos)
    return MakeAbsolute(name, path);
  SearchInPath(name, path);
}

} // namespace

void layer::RecordExecutablePath(const char *commandName) {
  FindMappedExecutable(ExecutableAtStart);
  if (ExecutableAtStart.Empty())
    FindStartedExecutable(commandName, ExecutableAtStart);
}

std::u16string ExecutablePath() {
  return utf8::Decode(ExecutableAtStart.View());
}

// The bytes of the name are what the report's UTF-8 gives them back as.
std::string_view ReportedModuleName() {
  const std::string_view path = ExecutableAtStart.View();
  return path.substr(path.rfind('/') + 1);
}

// Backslash and colon are ordinary characters in a POSIX file name.
std::u16string_view PathDelimiters() {
  return u"/";
}

} // namespace platform
