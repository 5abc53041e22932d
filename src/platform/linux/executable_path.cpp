// The running executable's path on Linux: the file that the
// program's own code was mapped from, or without /proc the command's own
// name as the shell found it.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/layer.h"
#include "platform/linux/utf8.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::u16string ExecutableAtStart;

// The program's own file, told by its device and inode as its path gives
// them, the way the list's name gives the list's; absent where no path was
// found.
std::optional<struct stat> ProgramFile;

// The mapping of a file into the process, as a line of /proc/self/maps
// gives it: "start-end perms offset major:minor inode   path".
struct Mapping {
  std::string range; // "start-end" in hexadecimal, its link in map_files
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

std::string WholeFile(const char *name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd < 0)
    return text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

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

// Without the zeros that a line of /proc/self/maps puts before a short
// address, as the links in map_files are named.
std::string Hexadecimal(std::uintptr_t number) {
  char digits[2 * sizeof number];
  const auto end = std::to_chars(digits, digits + sizeof digits, number, 16);
  return std::string(digits, end.ptr);
}

// The kernel writes a newline in a mapped file's name as \012.
std::string Unescaped(std::string_view name) {
  std::string path;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (name.substr(at, 4) == "\\012") {
      path += '\n';
      at += 3;
    } else {
      path += name[at];
    }
  }
  return path;
}

// The line of /proc/self/maps whose range holds `address`; an empty range
// where there is none, or no /proc.
Mapping MappingOf(std::uintptr_t address) {
  const std::string maps = WholeFile("/proc/self/maps");
  std::string_view lines = maps;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    const auto start = Parsed<std::uintptr_t>(line, 16, '-');
    const auto stop = Parsed<std::uintptr_t>(line, 16, ' ');
    if (address < start || address >= stop)
      continue;
    SkipField(line); // permissions
    SkipField(line); // offset
    const auto major = Parsed<unsigned>(line, 16, ':');
    const auto minor = Parsed<unsigned>(line, 16, ' ');
    const auto inode = Parsed<ino_t>(line, 10, ' ');
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return {Hexadecimal(start) + "-" + Hexadecimal(stop), makedev(major, minor),
            inode, Unescaped(line)};
  }
  return {};
}

std::string LinkTarget(const std::string &link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || length == sizeof target)
    return {};
  return std::string(target, static_cast<std::size_t>(length));
}

constexpr std::string_view DeletedMark = " (deleted)";

bool NamesMapped(const std::string &path, const Mapping &mapping) {
  struct stat named;
  return stat(path.c_str(), &named) == 0 && named.st_dev == mapping.device &&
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
std::string MappedExecutable() {
  const Mapping mapping =
      MappingOf(reinterpret_cast<std::uintptr_t>(&MappedExecutable));
  if (mapping.range.empty())
    return {};
  std::string path = LinkTarget("/proc/self/map_files/" + mapping.range);
  if (path.empty())
    path = mapping.path;
  if (!path.starts_with('/') ||
      (path.ends_with(DeletedMark) && !NamesMapped(path, mapping)))
    return {};
  return path;
}

// A relative path taken against the current folder, which the run never
// changes; where that folder cannot be had the relative path serves as well.
std::string Absolute(const std::string &path) {
  char *folder = path.starts_with('/') ? nullptr : getcwd(nullptr, 0);
  if (folder == nullptr)
    return path;
  std::string full = std::string(folder) + "/" + path;
  std::free(folder);
  return full;
}

// A bare command name found in PATH the way the shell found it to start the
// program (an empty entry is the current folder).
std::string SearchedInPath(std::string_view name) {
  const char *variable = std::getenv("PATH");
  std::string_view folders = variable ? variable : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" +
        std::string(name);
    struct stat info;
    if (access(candidate.c_str(), X_OK) == 0 &&
        stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      return Absolute(candidate);
    if (colon == std::string_view::npos)
      return {};
    folders.remove_prefix(colon + 1);
  }
}

// Without /proc, or where the program's file is on no disk, the program's
// own path is what started it: argv[0]. A
// program that runs with more rights than its caller trusts neither argv[0]
// nor PATH to say where it may write.
std::string StartedExecutable(const char *commandName) {
  const std::string_view name = commandName ? commandName : "";
  if (name.empty() || getauxval(AT_SECURE) != 0)
    return {};
  if (name.find('/') != std::string_view::npos)
    return Absolute(std::string(name));
  return SearchedInPath(name);
}

} // namespace

void layer::RecordExecutablePath(const char *commandName) {
  std::string executable = MappedExecutable();
  if (executable.empty())
    executable = StartedExecutable(commandName);
  if (struct stat file;
      !executable.empty() && stat(executable.c_str(), &file) == 0)
    ProgramFile = file;
  ExecutableAtStart = utf8::Decode(executable);
}

bool layer::IsOwnProgram(const struct stat &file) {
  return ProgramFile && SameFile(file, *ProgramFile);
}

std::u16string ExecutablePath() {
  return ExecutableAtStart;
}

// Backslash and colon are ordinary characters in a POSIX file name.
std::u16string_view PathDelimiters() {
  return u"/";
}

} // namespace platform
