// The running executable's path on POSIX systems: from /proc/self/exe, or
// without /proc from the command's own name as the shell found it.
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/auxv.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/layer.h"
#include "platform/posix/utf8.h"

namespace platform {

namespace {

std::u16string ExecutableAtStart;

constexpr std::string_view DeletedMark = " (deleted)";

// The kernel's link to the file the process was started from; it adds
// " (deleted)" once that file is replaced or removed, and that mark is no
// part of a name unless the file of that name is the running one.
std::string LinkedExecutable() {
  char link[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link);
  if (length <= 0 || length == sizeof link)
    return {};
  std::string path(link, static_cast<std::size_t>(length));
  struct stat named;
  struct stat running;
  const bool namesRunning = stat(path.c_str(), &named) == 0 &&
                            stat("/proc/self/exe", &running) == 0 &&
                            posix::SameFile(named, running);
  if (path.ends_with(DeletedMark) && !namesRunning)
    path.resize(path.size() - DeletedMark.size());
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

// Without /proc the program's own path is what started it: argv[0]. A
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

void posix::RecordExecutablePath(const char *commandName) {
  std::string executable = LinkedExecutable();
  if (executable.empty())
    executable = StartedExecutable(commandName);
  ExecutableAtStart = utf8::Decode(executable);
}

std::u16string ExecutablePath() {
  return ExecutableAtStart;
}

// Backslash and colon are ordinary characters in a POSIX file name.
std::u16string_view PathDelimiters() {
  return u"/";
}

} // namespace platform
