#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs.h"
#include "platform/ui.h"

namespace zavo::platform {

namespace {

// How long either side of a bring-forward request waits for the other.
constexpr int kRequestTimeoutMs = 1000;
constexpr char kRequest[] = "raise\n";
constexpr char kReply[] = "ok\n";

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// A file name for a name of any bytes: its plain ASCII letters and digits
// (at most 32) for the reader, and a hash of all its bytes for uniqueness.
std::string SafeName(const char* prefix, const std::string& name, const char* suffix) {
  std::string readable;
  for (unsigned char c : name) {
    if (readable.size() >= 32) break;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) readable += char(c);
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  return std::string(prefix) + readable + "-" + hash + suffix;
}

std::mutex g_lockMutex;
std::set<int> g_lockHandles;  // guarded by g_lockMutex

bool SocketAddress(const std::string& title, sockaddr_un& addr, std::string& path) {
  const std::string folder = fs::RuntimeFolder();
  if (folder.empty()) return false;
  path = folder + "/" + SafeName("window-", title, ".sock");
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SameUserPeer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::getuid();
}

// Reads one line of at most max bytes (newline included) within the timeout;
// stops early when stopFd becomes readable.
bool ReadLine(int fd, int stopFd, size_t max, std::string& line) {
  line.clear();
  while (line.size() < max) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int n = ::poll(fds, stopFd >= 0 ? 2 : 1, kRequestTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (stopFd >= 0 && fds[1].revents != 0)) return false;
    char c;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    line += c;
    if (c == '\n') return true;
  }
  return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The announcement: a listening socket and the thread that answers it.
class Announcement {
 public:
  ~Announcement() { Withdraw(); }

  void Announce(const std::string& title, Window* window) {
    std::lock_guard lk(mu_);
    StopLocked();
    sockaddr_un addr;
    if (!SocketAddress(title, addr, path_)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A socket left by a copy that ended without withdrawing is stale: only
    // the holder of the title lock announces.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
      std::fprintf(stderr, "zavo: cannot announce the window: %s\n", std::strerror(errno));
      ::close(fd);
      return;
    }
    ::chmod(path_.c_str(), 0600);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      ::close(fd);
      ::unlink(path_.c_str());
      return;
    }
    listenFd_ = fd;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    thread_ = std::thread([this, window, listenFd = fd, stopFd = wake[0]] {
      Serve(window, listenFd, stopFd);
    });
  }

  void Withdraw() {
    std::lock_guard lk(mu_);
    StopLocked();
  }

 private:
  static void Serve(Window* window, int listenFd, int stopFd) {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Only this user's processes may ask.
      std::string line;
      if (SameUserPeer(client) && ReadLine(client, stopFd, sizeof kRequest - 1, line) &&
          line == kRequest) {
        // The UI thread does the raising; this thread never touches the window.
        if (PostMessage(window, MsgBringForward, 0, 0)) WriteAll(client, kReply, sizeof kReply - 1);
      }
      ::close(client);
    }
  }

  void StopLocked() {
    if (thread_.joinable()) {
      const char c = 'q';
      while (::write(wakeWrite_, &c, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (listenFd_ >= 0) {
      ::close(listenFd_);
      ::unlink(path_.c_str());
    }
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    listenFd_ = wakeRead_ = wakeWrite_ = -1;
    path_.clear();
  }

  std::mutex mu_;
  std::thread thread_;
  std::string path_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

Announcement& TheAnnouncement() {
  static Announcement announcement;
  return announcement;
}

}  // namespace

int CreateNamedLock(const std::string& nameCp932, bool* existedBefore) {
  if (existedBefore != nullptr) *existedBefore = false;
  const std::string folder = fs::RuntimeFolder();
  if (folder.empty()) return -1;
  const std::string path = folder + "/" + SafeName("lock-", nameCp932, "");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "zavo: cannot open the lock %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return -1;
    }
    // Another live process holds it: like opening an existing mutex, the
    // handle is kept but holds nothing.
    if (existedBefore != nullptr) *existedBefore = true;
  }
  std::lock_guard lk(g_lockMutex);
  g_lockHandles.insert(fd);
  return fd;
}

void CloseNamedLock(int handle) {
  {
    std::lock_guard lk(g_lockMutex);
    // Only handles made here are closed, never an unrelated descriptor.
    if (g_lockHandles.erase(handle) == 0) return;
  }
  ::close(handle);  // releases the lock if this handle held it
}

void AnnounceWindow(const std::string& titleCp932, Window* window) {
  TheAnnouncement().Announce(titleCp932, window);
}

void WithdrawWindow() { TheAnnouncement().Withdraw(); }

bool BringAnnouncedWindowForward(const std::string& titleCp932) {
  sockaddr_un addr;
  std::string path;
  if (!SocketAddress(titleCp932, addr, path)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SameUserPeer(fd)) {
    pollfd out{fd, POLLOUT, 0};
    std::string line;
    answered = ::poll(&out, 1, kRequestTimeoutMs) == 1 && WriteAll(fd, kRequest, sizeof kRequest - 1) &&
               ReadLine(fd, -1, sizeof kReply - 1, line) && line == kReply;
  }
  ::close(fd);
  return answered;
}

}  // namespace zavo::platform
