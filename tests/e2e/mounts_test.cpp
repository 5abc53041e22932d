// The list is whole lines or no list at all on mounts that users have: a
// file system that acknowledges writes it never stores (sshfs and other FUSE
// and network file systems whose server fills up), and file systems that
// have no room to cut the list back or to empty an old one.
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

// Runs a command to its end, its output kept in `log`; true on status 0.
bool Command(std::vector<std::string> command, std::string *log = nullptr) {
  Launch launch;
  launch.command = std::move(command);
  launch.secondsLimit = 120;
  const Outcome run = Run(launch);
  if (log != nullptr)
    *log = run.out + run.err;
  return run.status == 0;
}

// A server started by the test in the foreground, its output in `log`,
// stopped by its process id. `prepare`, where given, runs in the child
// before the command starts and tells why it could not, if it fails.
class Server {
public:
  Server(const std::vector<std::string> &command, const std::string &log,
         const std::function<std::string()> &prepare = {})
      : log_(log) {
    pid_ = fork();
    if (pid_ != 0)
      return;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (const std::string failure = prepare ? prepare() : "";
        !failure.empty()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      _exit(126);
    }
    std::vector<char *> argv;
    for (const std::string &word : command)
      argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ~Server() { Stop(); }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  bool Running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string Log() const { return ReadWholeFile(log_); }
  void Stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  std::string log_;
  pid_t pid_ = -1;
};

dev_t DeviceOf(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// Waits up to 10 s for a file system mounted at `folder` by `server`.
bool AwaitMount(const std::string &folder, const Server &server) {
  const dev_t before = DeviceOf(folder + "/..");
  for (int tries = 0; tries < 1000 && server.Running(); ++tries) {
    if (DeviceOf(folder) != before)
      return true;
    usleep(10000);
  }
  return false;
}

// A port on 127.0.0.1 that nothing listens on just now.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound =
      bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// Waits up to 10 s for a server to take connections on the port.
bool AwaitListening(int port, const Server &server) {
  for (int tries = 0; tries < 1000 && server.Running(); ++tries) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = connect(fd, reinterpret_cast<sockaddr *>(&address),
                               sizeof address) == 0;
    close(fd);
    if (taken)
      return true;
    usleep(10000);
  }
  return false;
}

// Mounts made from here on are the test process's own and its children's;
// the reason where they cannot be.
std::string OwnMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot have a mount namespace of its own here: ") +
           std::strerror(errno);
  return "";
}

std::string MountTmpfs(const std::string &at, const char *options) {
  if (mount("sieve-test", at.c_str(), "tmpfs", 0, options) != 0)
    return "cannot mount a tmpfs at " + at + ": " + std::strerror(errno);
  return "";
}

// The user that sshd runs as: the overflow user, nobody.
constexpr uid_t ServerUser = 65534;

// Makes the calling process `ServerUser` in a user namespace of its own,
// mapped onto its own user and group outside. sshd run as root drops its
// privileges with setgroups, which a user namespace made by an unprivileged
// map (as the one that 32-bit wine runs in under qemu-i386) refuses, and
// sshd then ends every connection; run as a user who is not root, it drops
// nothing.
std::string BecomeServerUser() {
  const std::string maps[][2] = {
      {"/proc/self/uid_map", "65534 " + std::to_string(geteuid()) + " 1"},
      {"/proc/self/setgroups", "deny"},
      {"/proc/self/gid_map", "65534 " + std::to_string(getegid()) + " 1"},
  };
  if (unshare(CLONE_NEWUSER) != 0)
    return std::string("cannot have a user namespace of its own here: ") +
           std::strerror(errno);
  for (const auto &[file, line] : maps) {
    std::ofstream map(file);
    if (!(map << line << std::flush))
      return "cannot write " + file;
  }
  return "";
}

// The server's disk, a tmpfs of 16 MiB in sshd's own mount namespace, which
// the test process and wine's server do not share; then sshd's own user.
std::string PrepareSshd(const std::string &disk) {
  std::string failure = OwnMountNamespace();
  if (failure.empty())
    failure = MountTmpfs(disk, "size=16m");
  if (failure.empty())
    failure = BecomeServerUser();
  return failure;
}

// The launch starts the program from `path`, a copy elsewhere.
void StartFrom(Launch &launch, const std::string &path) {
  const std::string program = Environment("SIEVE_LAUNCHER").empty()
                                  ? launch.command[0]
                                  : launch.command[1];
  for (std::string &word : launch.command)
    if (word == program)
      word = path;
}

// A list cut short holds whole lines of the complete one, or it is gone.
::testing::AssertionResult WholeLinesOrNone(const std::string &path,
                                            const std::string &complete) {
  if (!Exists(path))
    return ::testing::AssertionSuccess();
  const std::string kept = ReadWholeFile(path);
  if ((kept.empty() || kept.ends_with("\r\n")) && complete.starts_with(kept))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << kept.size() << " bytes kept, ending with "
         << kept.substr(kept.size() < 12 ? 0 : kept.size() - 12);
}

// What a list cut back to whole lines within `limit` bytes keeps.
std::string WholeLinesWithin(const std::string &complete, std::size_t limit) {
  if (complete.size() <= limit)
    return complete;
  return complete.substr(0, complete.rfind('\n', limit - 1) + 1);
}

struct DroppedWritesCase {
  std::uint32_t max;
  bool fails;
};

// Past 600000 bytes the test tree's FUSE file system acknowledges writes and
// stores nothing, then fails the next write, the flush and the fsync with
// EIO, as sshfs does when its server's disk is full. A list under the limit
// is whole; one over it, whose error comes at the close (a single system
// write) or at a later write, ends the run with the failure and keeps the
// whole lines that the file system holds, with no NUL bytes after them.
TEST_F(EndToEnd, MountThatAcknowledgesWritesItNeverStores) {
  constexpr std::size_t Limit = 600000;
  const DroppedWritesCase cases[] = {
      {100000, false},  // 56 KB
      {1000000, true},  // 617 KB, written at the close
      {10000000, true}, // 6 MB
  };
  const std::string mount = folder_.Path() + "/dropping";
  const FaultyFileSystem mounted(mount, "drop-past-" + std::to_string(Limit));
  if (!mounted.Mounted())
    GTEST_SKIP() << mounted.Reason();
  std::filesystem::create_symlink(mount + "/list.txt", listFile_);
  for (const DroppedWritesCase &c : cases) {
    const std::string max = std::to_string(c.max);
    const std::string complete = ListUpTo(c.max);
    const Outcome run = Run({max});
    if (c.fails) {
      EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", {"I/O error 29"}))
          << max;
      EXPECT_EQ(run.out.find("primes."), std::string::npos) << max;
    } else {
      EXPECT_EQ(MaskTimes(run.out), Report(max, "9592")) << run.err;
    }
    EXPECT_EQ(run.status, c.fails ? 1 : 0) << max;
    const std::string kept = ReadWholeFile(mount + "/list.txt");
    EXPECT_TRUE(kept == WholeLinesWithin(complete, Limit))
        << max << ": " << kept.size() << " bytes kept";
  }
}

// Whether the file system at `folder` is a FUSE one that stores a file and
// gives it back: a mount whose server has gone, or one that came and went,
// fails that.
bool Answers(const std::string &folder) {
  struct statfs info;
  if (statfs(folder.c_str(), &info) != 0 || info.f_type != FUSE_SUPER_MAGIC)
    return false;
  const std::string probe = folder + "/probe", bytes = "probe\r\n";
  WriteWholeFile(probe, bytes);
  const bool kept = ReadWholeFile(probe) == bytes;
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return kept;
}

// A folder on sshfs to 127.0.0.1, whose server's disk is a tmpfs of 16 MiB:
// sshd is started by the test on a free loopback port, with its own host key
// and configuration in the test folder, and stopped by its process id. A
// mount that does not answer is set up again once.
class SshfsFolder {
public:
  explicit SshfsFolder(const std::string &base) : base_(base) {
    const std::string keys = base + "/key";
    MakeFolder(base);
    MakeFolder(base + "/disk");
    MakeFolder(mount_ = base + "/mnt");
    const passwd *user = getpwuid(ServerUser);
    if (access("/usr/sbin/sshd", X_OK) != 0 || !Command({"which", "sshfs"})) {
      reason_ = "no sshd or sshfs here (Debian's openssh-server and sshfs)";
      return;
    }
    if (user == nullptr) {
      reason_ = "no user " + std::to_string(ServerUser) + " for sshd to run as";
      return;
    }
    user_ = user->pw_name;
    std::string log;
    if (!Command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                  keys + "-host"}) ||
        !Command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                  keys + "-user"},
                 &log)) {
      reason_ = "ssh-keygen failed: " + log;
      return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      reason_ = Mount();
      if (reason_.empty())
        return;
      Unmount();
    }
  }
  ~SshfsFolder() { Unmount(); }
  SshfsFolder(const SshfsFolder &) = delete;
  SshfsFolder &operator=(const SshfsFolder &) = delete;
  bool Mounted() const { return reason_.empty(); }
  const std::string &Reason() const { return reason_; }
  const std::string &Path() const { return mount_; }

private:
  // sshd and sshfs started, and the mount answering; else why not.
  std::string Mount() {
    const std::string keys = base_ + "/key";
    const int port = FreeLoopbackPort();
    std::ofstream(base_ + "/sshd_config")
        << "Port " << port << "\nListenAddress 127.0.0.1\n"
        << "HostKey " << keys << "-host\n"
        << "AuthorizedKeysFile " << keys << "-user.pub\n"
        << "PidFile none\nStrictModes no\nUsePAM no\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "Subsystem sftp internal-sftp\n";
    const std::string disk = base_ + "/disk";
    sshd_ = std::make_unique<Server>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f",
                                 base_ + "/sshd_config"},
        base_ + "/sshd.log", [&] { return PrepareSshd(disk); });
    if (!AwaitListening(port, *sshd_))
      return "sshd did not start on 127.0.0.1:" + std::to_string(port) + ": " +
             sshd_->Log();
    // The server's files are the server user's: mapped onto the test's
    // user, they are the test's own here, as on the server.
    sshfs_ = std::make_unique<Server>(
        std::vector<std::string>{
            "sshfs", "-f", "-p", std::to_string(port), "-o",
            "IdentityFile=" + keys + "-user", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o",
            "idmap=user", user_ + "@127.0.0.1:" + disk, mount_},
        base_ + "/sshfs.log");
    if (!AwaitMount(mount_, *sshfs_) || !Answers(mount_) || !sshfs_->Running())
      return "the sshfs mount does not answer: " + sshfs_->Log() + sshd_->Log();
    return "";
  }

  void Unmount() {
    if (sshfs_)
      sshfs_->Stop();
    umount2(mount_.c_str(), MNT_DETACH);
    sshfs_.reset();
    sshd_.reset();
  }

  std::string base_;
  std::string mount_;
  std::string user_;
  std::string reason_;
  std::unique_ptr<Server> sshd_;
  std::unique_ptr<Server> sshfs_;
};

// The maximum whose list ends a page or a little more past `room` bytes,
// for a room of the list 16 MiB fills.
std::uint32_t MaxWhoseListPasses(std::uintmax_t room) {
  const std::string list = ListUpTo(27720000); // 16.5 MB
  const std::size_t end = list.find('\n', room + 4096);
  const std::size_t start = list.rfind('\n', end - 1) + 1;
  return static_cast<std::uint32_t>(
      std::stoul(list.substr(start, end - 1 - start)));
}

// The program and its list on sshfs whose server fills up: the error comes
// at a later write (the list of 57 MB) or only at the close (a list that
// passes the room left beside the program by a page, in its last write),
// where a Windows program under wine sees no error of the close and only the
// list's size tells; either way the run fails and the list keeps whole
// lines. A small list is whole.
TEST_F(EndToEnd, ListOnSshfsWhoseServerFillsUp) {
  const SshfsFolder sshfs(folder_.Path() + "/ssh");
  if (!sshfs.Mounted())
    GTEST_SKIP() << sshfs.Reason();
  const std::string program = sshfs.Path() + "/" + ModuleName();
  CopyFile(program_, program);
  const std::string list =
      std::filesystem::path(program).replace_extension(".txt").string();
  const std::uintmax_t programPages =
      (std::filesystem::file_size(program) + 4095) / 4096;
  const std::uint32_t overClose =
      MaxWhoseListPasses((std::uintmax_t{16} << 20) - programPages * 4096);
  for (const std::uint32_t max : {100000000u, overClose, 1000000u}) {
    std::filesystem::remove(list);
    Launch launch = With({std::to_string(max)});
    StartFrom(launch, program);
    launch.secondsLimit = 240;
    const Outcome run = Start(launch);
    const bool fits = max == 1000000u;
    EXPECT_EQ(run.status, fits ? 0 : 1) << max << run.err;
    if (fits) {
      EXPECT_TRUE(ReadWholeFile(list) == ListUpTo(max));
    } else {
      EXPECT_TRUE(WholeLinesOrNone(list, ListUpTo(max))) << max;
    }
  }
}

// Btrfs at a quota group's limit refuses the write, and the cut as well,
// with EDQUOT: a list that cannot be cut back is removed. An old list that
// fills the quota, which cannot even be emptied, is removed and made anew,
// unless another run holds it.
TEST_F(EndToEnd, ListOnBtrfsAtItsQuotaLimit) {
  if (WindowsProgram())
    GTEST_SKIP() << "the btrfs image is mounted in the test's own mount "
                    "namespace, which wine's server does not see";
  const std::string image = folder_.Path() + "/btrfs.img";
  const std::string disk = folder_.Path() + "/btrfs";
  MakeFolder(disk);
  std::ofstream(image).close();
  std::filesystem::resize_file(image, 256 << 20);
  if (const std::string reason = OwnMountNamespace(); !reason.empty())
    GTEST_SKIP() << reason;
  std::string log;
  if (!Command({"mkfs.btrfs", "-q", image}, &log) ||
      !Command({"mount", "-o", "loop", image, disk}, &log) ||
      !Command({"btrfs", "quota", "enable", disk}, &log) ||
      !Command({"btrfs", "subvolume", "create", disk + "/sub"}, &log) ||
      !Command({"btrfs", "qgroup", "limit", "8M", disk + "/sub"}, &log))
    GTEST_SKIP() << "cannot make a btrfs loop image with a quota here: " << log;
  const std::string program = disk + "/sub/" + ModuleName();
  CopyFile(program_, program);
  const std::string list =
      std::filesystem::path(program).replace_extension(".txt").string();
  Launch launch = With({"100"});
  StartFrom(launch, program);

  FillUp(list);
  const std::uintmax_t full = std::filesystem::file_size(list);
  const int holder = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome held = Start(launch);
  close(holder);
  EXPECT_EQ(MaskAddress(held.err),
            FailureReport("EInOutError", "I/O error 32"));
  EXPECT_EQ(std::filesystem::file_size(list), full);
  Outcome run = Start(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadWholeFile(list) == ListUpTo(100));

  launch = With({"100000000"});
  StartFrom(launch, program);
  run = Start(launch);
  EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", {"I/O error 112"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(WholeLinesOrNone(list, ListUpTo(100000000)));
  Command({"umount", disk});
}

// In a rootless container on fuse-overlayfs, opening the old list of a
// lower layer with O_TRUNC copies it up whole: where the upper layer has no
// room for it, the old list is removed and the new one made, which fits.
TEST_F(EndToEnd, OldListOnFuseOverlayfsWithASmallUpperLayer) {
  if (WindowsProgram())
    GTEST_SKIP() << "the upper layer's tmpfs is mounted in the test's own "
                    "mount namespace, which wine's server does not see";
  const std::string lower = folder_.Path() + "/lower";
  const std::string layers = folder_.Path() + "/layers";
  const std::string merged = folder_.Path() + "/merged";
  MakeFolder(lower);
  MakeFolder(merged);
  CopyFile(program_, lower + "/" + ModuleName());
  const std::string name =
      std::filesystem::path(ModuleName()).replace_extension(".txt").string();
  WriteWholeFile(lower + "/" + name, std::string(3 << 20, '7'));
  WriteWholeFile(lower + "/probe", std::string(3 << 20, '7'));
  std::error_code ignored;
  MakeFolder(layers);
  const PrivateMount upper(layers, "size=1m");
  if (!upper.Mounted())
    GTEST_SKIP() << upper.Reason();
  MakeFolder(layers + "/upper");
  MakeFolder(layers + "/work");
  if (!Command({"which", "fuse-overlayfs"}))
    GTEST_SKIP() << "no fuse-overlayfs here (Debian's fuse-overlayfs)";
  Server overlay({"fuse-overlayfs", "-f", "-o",
                  "lowerdir=" + lower + ",upperdir=" + layers +
                      "/upper,workdir=" + layers + "/work",
                  merged},
                 folder_.Path() + "/overlay.log");
  if (!AwaitMount(merged, overlay))
    GTEST_SKIP() << "fuse-overlayfs did not mount: " << overlay.Log();
  if (!std::filesystem::remove(merged + "/probe", ignored))
    GTEST_SKIP() << "this fuse-overlayfs copies a lower file up even to "
                    "remove it, so an old list too large for the upper layer "
                    "cannot be removed either: "
                 << ignored.message();
  Launch launch = With({"100"});
  StartFrom(launch, merged + "/" + ModuleName());
  const Outcome run = Start(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadWholeFile(merged + "/" + name) == ListUpTo(100));
  overlay.Stop();
  umount2(merged.c_str(), MNT_DETACH);
}

} // namespace
