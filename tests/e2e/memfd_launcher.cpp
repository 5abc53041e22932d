// Starts a program from a copy of it in memory, as launchers that unpack a
// program from an archive start it: the file is read into a memfd named
// after it and executed through the descriptor (fexecve), so the running
// program's file is on no disk.
//
//   memfd_launcher FILE ARGV0 [ARGUMENT...]
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE ARGV0 [ARGUMENT...]\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string image(std::istreambuf_iterator<char>(file), {});
  const std::string name = std::filesystem::path(argv[1]).filename();
  const int memory = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (memory < 0 || image.empty() ||
      write(memory, image.data(), image.size()) !=
          static_cast<ssize_t>(image.size())) {
    std::perror("memfd_launcher: cannot copy the program into a memfd");
    return 127;
  }
  fexecve(memory, argv + 2, environ);
  std::perror("memfd_launcher: fexecve");
  return 127;
}
