// What may stand in the list's place: the program's own file, which is never
// cut; another user's plant in a shared sticky folder, which root's run never
// writes through; and an old list that another process holds a lease on,
// which the run waits for as a shell's `>` does.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

// Where the list's name leads to the program itself, the run is refused as a
// file in use before anything is cut, however it was started: by the system,
// which keeps a running program from being written, through the dynamic
// loader or an emulator, which map the program as any other file, or by
// wine, which refuses as Windows does. The program stays whole. A Windows
// program is named .exe, never as its list.
TEST_F(EndToEnd, ListThatLeadsToTheProgramIsRefused) {
  const std::string image = ReadWholeFile(program_);
  const std::string besides = program_;
  const struct {
    const char *how;
    std::function<std::string()> make; // gives the program to start
  } places[] = {
      {"the program named as its list",
       [&] {
         std::filesystem::rename(besides, listFile_);
         return listFile_;
       }},
      {"the list a symlink to the program",
       [&] {
         std::filesystem::create_symlink(ModuleName(), listFile_);
         return besides;
       }},
      {"the list a hard link to the program",
       [&] {
         std::filesystem::create_hard_link(besides, listFile_);
         return besides;
       }},
  };
  for (const auto &place : places) {
    if (WindowsProgram() && &place == &places[0])
      continue;
    std::filesystem::remove(listFile_);
    program_ = besides;
    CopyFile(Environment("SIEVE_EXE"), program_);
    program_ = place.make();
    std::vector<std::vector<std::string>> starts = {With({"100"}).command};
    const std::string loader = Launched() ? "" : Interpreter(program_);
    if (!loader.empty())
      starts.push_back({loader, program_, "100"});
    for (const std::vector<std::string> &start : starts) {
      const std::string as =
          std::string(place.how) + ", started by " +
          std::filesystem::path(start[0]).filename().string();
      Launch launch = With({});
      launch.command = start;
      const Outcome run = Start(launch);
      EXPECT_EQ(MaskAddress(run.err),
                FailureReport("EInOutError", "I/O error 32"))
          << as;
      EXPECT_EQ(run.status, 1) << as;
      EXPECT_TRUE(ReadWholeFile(program_) == image) << as << ": cut";
      EXPECT_TRUE(ReadWholeFile(listFile_) == image) << as << ": cut";
    }
  }
  program_ = besides;
}

// A setting of the kernel's under /proc/sys, held for the scope and put back
// after, however the test ends.
class KernelSetting {
public:
  KernelSetting(const std::string &name, const std::string &value)
      : path_("/proc/sys/" + name) {
    std::ifstream in(path_);
    held_ = std::getline(in, before_) && Write(value);
  }
  ~KernelSetting() {
    if (held_)
      Write(before_);
  }
  KernelSetting(const KernelSetting &) = delete;
  KernelSetting &operator=(const KernelSetting &) = delete;
  bool Held() const { return held_; }

private:
  bool Write(const std::string &value) const {
    std::ofstream out(path_);
    out << value << '\n';
    out.flush();
    return out.good();
  }

  std::string path_;
  std::string before_;
  bool held_ = false;
};

using Settings = std::vector<std::unique_ptr<KernelSetting>>;

// The kernel's own protections for sticky folders, all off or all on.
Settings Protections(bool on) {
  Settings settings;
  for (const char *name : {"fs/protected_symlinks", "fs/protected_hardlinks"})
    settings.push_back(std::make_unique<KernelSetting>(name, on ? "1" : "0"));
  settings.push_back(
      std::make_unique<KernelSetting>("fs/protected_regular", on ? "2" : "0"));
  return settings;
}

bool Held(const Settings &settings) {
  for (const auto &setting : settings)
    if (!setting->Held())
      return false;
  return true;
}

struct PlantCase {
  const char *what;
  bool folderOfNobody; // the sticky folder is nobody's, not the runner's
  std::function<void()> make;
  bool refused;
  bool toSecret;     // the list's name leads to the file of root's
  std::string after; // what that file holds after the run
};

// In a sticky folder that others may write, as /tmp, root's run follows a
// symlink only where root or the folder's owner made it, and takes an old
// list only where root or the folder's owner owns it and it has no second
// link, whatever the kernel's own protections say: else it is refused before
// anything is cut or written, and the file that a plant leads to stays as it
// was. FIFOs, devices and every case outside such folders are as before.
TEST_F(EndToEnd, PlantInASharedStickyFolderIsNeverWrittenThrough) {
  if (WindowsProgram())
    GTEST_SKIP() << "Windows knows no sticky folders: the Windows program "
                    "takes what wine's file calls give it";
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can plant a file as another user";
  const passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr)
    GTEST_SKIP() << "no user \"nobody\" here to plant the files";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  if (!Held(Protections(false)))
    GTEST_SKIP() << "the kernel's settings under /proc/sys/fs cannot be set";

  // A file that root alone may read and write, outside the shared folder.
  const TempFolder rootOnly;
  const std::string secret = rootOnly.Path() + "/secret";
  const std::string secretBytes = "root's alone\n";
  const auto planted = [&](const std::string &bytes) {
    WriteWholeFile(listFile_, bytes);
    chown(listFile_.c_str(), uid, gid);
  };
  const auto symlinkOf = [&](const std::string &target, uid_t owner) {
    std::filesystem::create_symlink(target, listFile_);
    lchown(listFile_.c_str(), owner, gid);
  };
  const std::string list = ListUpTo(100);
  const PlantCase cases[] = {
      {"nobody's symlink to a file of root's", false,
       [&] { symlinkOf(secret, uid); }, true, true, secretBytes},
      {"a hard link to a file of root's", false,
       [&] { std::filesystem::create_hard_link(secret, listFile_); }, true,
       true, secretBytes},
      {"nobody's old list", false, [&] { planted("nobody's\r\n"); }, true,
       false, "nobody's\r\n"},
      {"root's old list", false, [&] { WriteWholeFile(listFile_, "old\r\n"); },
       false, false, list},
      {"root's symlink to /dev/null", false, [&] { symlinkOf("/dev/null", 0); },
       false, false, ""},
      {"nobody's old list in nobody's folder", true,
       [&] { planted("nobody's\r\n"); }, false, false, list},
      {"nobody's symlink in nobody's folder to a file of root's", true,
       [&] { symlinkOf(secret, uid); }, false, true, list},
  };
  for (const bool on : {false, true}) {
    const Settings protections = Protections(on);
    ASSERT_TRUE(Held(protections));
    for (const PlantCase &c : cases) {
      const std::string as =
          std::string(c.what) + (on ? ", protections on" : ", protections off");
      WriteWholeFile(secret, secretBytes);
      chmod(secret.c_str(), 0600);
      std::filesystem::remove(listFile_);
      chown(folder_.Path().c_str(), c.folderOfNobody ? uid : 0, 0);
      chmod(folder_.Path().c_str(), 01777);
      c.make();
      const Outcome run = Run({"100"});
      if (c.refused) {
        EXPECT_EQ(MaskAddress(run.err),
                  FailureReport("EInOutError", "File access denied"))
            << as;
        EXPECT_EQ(run.status, 1) << as;
      } else {
        EXPECT_EQ(run.status, 0) << as << ": " << run.err;
      }
      // Read without following the plant, which the kernel may refuse.
      EXPECT_EQ(ReadWholeFile(c.toSecret ? secret : listFile_), c.after) << as;
    }
  }
}

// Holds a read lease on a file, as a file server holds one for its client
// (Samba's oplocks, an NFS server's delegations), and gives it up a moment
// after it is told to, by SIGIO, that another process opens the file for
// writing.
class LeaseHolder {
public:
  explicit LeaseHolder(const std::string &path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    holder_ = fork();
    if (holder_ == 0) {
      close(ready[0]);
      Hold(path, ready[1]);
    }
    close(ready[1]);
    int error = EIO;
    if (read(ready[0], &error, sizeof error) != sizeof error || error != 0)
      reason_ = std::string("no lease on the file: ") + std::strerror(error);
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  LeaseHolder(const LeaseHolder &) = delete;
  LeaseHolder &operator=(const LeaseHolder &) = delete;
  const std::string &Reason() const { return reason_; }

  // Whether the holder was told to give the lease up, and did.
  bool GaveUp() {
    int status = 0;
    const bool ended = waitpid(holder_, &status, 0) == holder_;
    holder_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

private:
  // In the child: only async-signal-safe calls, the test being threaded.
  [[noreturn]] static void Hold(const std::string &path, int ready) {
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGIO);
    sigprocmask(SIG_BLOCK, &told, nullptr);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int error =
        fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
    if (write(ready, &error, sizeof error) != sizeof error || error != 0)
      _exit(2);
    const timespec limit{60, 0};
    const bool wasTold = sigtimedwait(&told, nullptr, &limit) == SIGIO;
    const timespec moment{0, 200'000'000};
    nanosleep(&moment, nullptr);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(wasTold ? 0 : 1);
  }

  pid_t holder_ = -1;
  std::string reason_;
};

// An old list that another process holds a lease on is opened once the
// holder gives it up, as a shell's `>` opens it: the run succeeds. Both
// opens wait so: the locked old list opened again through /proc, and, where
// there is no /proc, the list opened by its name.
TEST_F(EndToEnd, OldListUnderALeaseWaitsForItsHolder) {
  if (WindowsProgram())
    GTEST_SKIP() << "wine's server opens the file without waiting: a lease "
                    "holder's file is a sharing violation there (I/O error 32)";
  const auto runUnderLease = [&](const std::string &as) {
    WriteWholeFile(listFile_, "old list\r\n");
    LeaseHolder holder(listFile_);
    if (!holder.Reason().empty()) {
      std::printf("%s: %s\n", as.c_str(), holder.Reason().c_str());
      return false;
    }
    const Outcome run = Run({"100"});
    EXPECT_EQ(run.status, 0) << as << ": " << run.err;
    EXPECT_EQ(MaskTimes(run.out), Report("100", "25")) << as;
    EXPECT_EQ(ListFile(), ListUpTo(100)) << as;
    EXPECT_TRUE(holder.GaveUp()) << as << ": the holder was not told";
    return true;
  };
  if (!runUnderLease("with /proc"))
    GTEST_SKIP() << "no lease could be taken on the old list";
  if (Launched()) {
    std::printf("the launcher needs /proc: no run without it\n");
    return;
  }
  const EmptyProc noProc;
  if (!noProc.Mounted()) {
    std::printf("no run without /proc: %s\n", noProc.Reason().c_str());
    return;
  }
  if (Run({"1"}).err.find("Sanitizer") != std::string::npos) {
    std::printf("the sanitizers' runtime cannot start without /proc\n");
    return;
  }
  runUnderLease("without /proc");
}

} // namespace
