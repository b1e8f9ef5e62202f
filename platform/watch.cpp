// watch.cpp - WatchServer, WatchKeyboard, WatchClient and the socket directories.
#include "platform/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/waiter.h"

namespace qln {

namespace {

constexpr size_t kCells = ScreenBuffer::kRows * ScreenBuffer::kCols;
constexpr size_t kMaxWatchers = 16;
constexpr size_t kMaxKeys = 1024;          // keys queued from all watchers
constexpr uint32_t kMaxPayload = 1 << 16;  // larger messages are not the protocol
constexpr int kConnectMs = 500;            // the longest a connect may take
constexpr int kSendMs = 2000;              // the longest a watcher's key may wait for room

// A Unix socket address for path; false when the path is too long for one.
bool SocketAddress(const std::string& path, struct sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// A connected, non-blocking socket to path, or -1 with errno set. Never waits
// longer than timeoutMs: a program whose backlog is full (alive, but not
// taking connections) gives EAGAIN at once instead of a connect that blocks
// until it accepts, perhaps for ever.
int ConnectTo(const std::string& path, int timeoutMs) {
  struct sockaddr_un addr;
  if (!SocketAddress(path, &addr)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    int err = ETIMEDOUT;
    socklen_t len = sizeof err;
    if (poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    rc = err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// True when a program listens on the socket at path; a full backlog counts
// (the program is alive, if stuck), and *stuck says so.
bool SocketAnswers(const std::string& path, bool* stuck = nullptr) {
  int fd = ConnectTo(path, kConnectMs);
  if (stuck) *stuck = fd < 0 && errno == EAGAIN;
  if (fd < 0) return errno == EAGAIN;
  close(fd);
  return true;
}

void PutU16(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

unsigned GetU16(std::string_view s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8;
}

uint32_t GetU32(std::string_view s, size_t at) {
  return GetU16(s, at) | static_cast<uint32_t>(GetU16(s, at + 2)) << 16;
}

// Type, length and payload.
std::string Message(char type, std::string_view payload) {
  std::string m(1, type);
  PutU16(&m, static_cast<unsigned>(payload.size() & 0xFFFF));
  PutU16(&m, static_cast<unsigned>(payload.size() >> 16));
  m.append(payload);
  return m;
}

// The five cursor bytes of a frame.
std::string CursorBytes(const ScreenBuffer& s) {
  std::string c;
  c.push_back(static_cast<char>(s.cursorRow));
  c.push_back(static_cast<char>(s.cursorCol));
  c.push_back(static_cast<char>(s.cursorVisible ? 1 : 0));
  c.push_back(static_cast<char>(s.cursorStart & 0xFF));
  c.push_back(static_cast<char>(s.cursorEnd & 0xFF));
  return c;
}

// The cell at index i (row-major from 0).
const Cell& CellAt(const ScreenBuffer& s, size_t i) {
  return s.At(static_cast<int>(i / ScreenBuffer::kCols) + 1, static_cast<int>(i % ScreenBuffer::kCols) + 1);
}

// The info payload: node, caller and doing, separated by TAB.
std::string InfoBytes(const WatchInfo& info) {
  return std::to_string(info.node) + '\t' + info.caller + '\t' + info.doing;
}

// A directory for the sockets: made now (mode 0750 whatever the umask: the
// group may connect but not replace a socket), or one that is ours (its bits
// for others are taken away, and *note says so) or root's and not writable by
// every user. A link, or a directory of another user (who could replace our
// socket), is refused.
bool UsableDirectory(const std::string& dir, std::string* why, std::string* note) {
  const bool made = mkdir(dir.c_str(), kWatchDirMode) == 0;
  if (!made && errno != EEXIST) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) st.st_mode = 0;
  const bool mayWrite = access(dir.c_str(), W_OK | X_OK) == 0;
  *why = WatchDirectoryRefusal(dir, st, geteuid(), mayWrite, mayWrite ? 0 : errno);
  if (!why->empty()) return false;
  if (st.st_uid == geteuid()) {
    const mode_t want = made ? kWatchDirMode : st.st_mode & 07770;
    if ((st.st_mode & 07777) != want && chmod(dir.c_str(), want) != 0) {
      *why = dir + ": " + std::strerror(errno);
      return false;
    }
    if (!made && (st.st_mode & 07)) {
      char was[8], now[8];
      std::snprintf(was, sizeof was, "%04o", unsigned(st.st_mode & 07777));
      std::snprintf(now, sizeof now, "%04o", unsigned(want));
      *note = "the watch directory " + dir + " was open to every user (mode " + was + "); it is now mode " + now;
    }
  }
  return true;
}

// The node of a socket's name ("node<N>.sock", N as WatchSocketName writes it); false for any other name.
bool NodeOfSocketName(const char* name, int* node) {
  char tail = 0;
  return std::sscanf(name, "node%d.soc%c", node, &tail) == 2 && tail == 'k' && WatchSocketName(*node) == name;
}

// The live node sockets in the directory of user uid (its owner), by node.
void NodeSocketsOf(const std::string& dir, uid_t uid, std::vector<ForeignWatchSocket>* out) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    int node = 0;
    if (!NodeOfSocketName(e->d_name, &node)) continue;
    const std::string path = dir + "/" + e->d_name;
    // A socket left by a door that was killed answers nobody: no door runs there.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && SocketAnswers(path)) out->push_back({node, path, uid});
  }
  closedir(d);
}

// The uid that a directory entry's name ends in after prefix; false when it is no number.
bool UidAfter(const char* name, std::string_view prefix, uid_t* uid) {
  const std::string_view n(name);
  if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix || n.size() - prefix.size() > 10) return false;
  const std::string_view digits = n.substr(prefix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  *uid = static_cast<uid_t>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
  return true;
}

}  // namespace

std::string WatchDirectoryRefusal(const std::string& dir, const struct stat& st, uid_t uid, bool mayWrite,
                                  int writeErrno) {
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid == uid) return {};
  if (st.st_uid != 0) return dir + " belongs to another user";
  if (st.st_mode & S_IWOTH) return dir + " may be written to by every user";
  if (!mayWrite) return dir + ": " + std::strerror(writeErrno ? writeErrno : EACCES);
  return {};
}

// QUILON_WATCH_DIR alone, or /run/quilon, $XDG_RUNTIME_DIR/quilon, /tmp/quilon-<uid>.
std::vector<std::string> WatchDirectories() { return WatchDirectories(geteuid()); }

// The same for a program of user uid.
std::vector<std::string> WatchDirectories(uid_t uid) {
  const char* own = std::getenv("QUILON_WATCH_DIR");
  if (own && *own) return {own};
  std::vector<std::string> dirs = {"/run/quilon"};
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') dirs.push_back(std::string(xdg) + "/quilon");
  dirs.push_back("/tmp/quilon-" + std::to_string(uid));
  return dirs;
}

// The first usable directory; the reasons the others were refused in *error.
std::string PrepareWatchDirectory(std::string* error, std::string* note) {
  std::string reasons, scratch;
  const std::vector<std::string> dirs = WatchDirectories();
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string why;
    if (UsableDirectory(dirs[i], &why, note ? note : &scratch)) return dirs[i];
    if (!why.empty()) reasons += (reasons.empty() ? "" : "; ") + why;
  }
  if (error) *error = reasons.empty() ? "no run-time directory for the socket" : reasons;
  return {};
}

std::string WatchSocketName(int node) { return "node" + std::to_string(node) + ".sock"; }

std::string WatchSocketDistrust(const struct stat& dir, const struct stat& socket, uid_t self) {
  auto who = [](uid_t uid) { return "user " + std::to_string(uid); };
  if (!S_ISDIR(dir.st_mode)) return "its directory is not a directory (a link?)";
  if (dir.st_uid != self && dir.st_uid != 0) return "its directory belongs to " + who(dir.st_uid);
  if ((dir.st_mode & S_IWOTH) && !(dir.st_mode & S_ISVTX)) return "its directory may be written to by every user";
  if (!S_ISSOCK(socket.st_mode)) return "it is not a socket";
  if (socket.st_uid == self || socket.st_uid == 0) return {};
  // The sysop's shared directory: root's, written only by the BBS's group.
  if (dir.st_uid == 0 && !(dir.st_mode & S_IWOTH)) return {};
  return "it belongs to " + who(socket.st_uid);
}

std::string WatchSocketDistrust(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat d, s;
  if (lstat(dir.c_str(), &d) != 0) return dir + ": " + std::strerror(errno);
  if (lstat(path.c_str(), &s) != 0) return std::strerror(errno);
  return WatchSocketDistrust(d, s, geteuid());
}

// The node's socket in the first directory where a trusted program answers on it.
std::string FindWatchSocket(int node, std::vector<std::string>* refused) {
  for (const std::string& dir : WatchDirectories()) {
    std::string path = dir + "/" + WatchSocketName(node);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (const std::string why = WatchSocketDistrust(path); !why.empty()) {
      if (refused) refused->push_back(path + ": " + why);
      continue;
    }
    if (SocketAnswers(path)) return path;
  }
  return {};
}

// Other users' /tmp/quilon-<uid> and /run/user/<uid>/quilon, by node.
std::vector<ForeignWatchSocket> ForeignWatchSockets(uid_t self, const std::string& tmpRoot,
                                                    const std::string& runUserRoot) {
  std::vector<ForeignWatchSocket> found;
  const std::pair<const std::string*, std::string_view> roots[] = {{&tmpRoot, "quilon-"}, {&runUserRoot, ""}};
  for (const auto& [root, prefix] : roots) {
    DIR* d = opendir(root->c_str());
    if (!d) continue;
    while (struct dirent* e = readdir(d)) {
      uid_t uid = 0;
      if (!UidAfter(e->d_name, prefix, &uid) || uid == self) continue;
      NodeSocketsOf(*root + "/" + e->d_name + (prefix.empty() ? "/quilon" : ""), uid, &found);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end(),
            [](const ForeignWatchSocket& a, const ForeignWatchSocket& b) { return a.node < b.node; });
  return found;
}

// Asks every node socket of every directory for its info, all at once: a
// node that does not answer costs the listing no more than the time-out.
std::vector<WatchInfo> ListWatchedNodes(int timeoutMs, std::vector<int>* silent, std::vector<std::string>* refused) {
  struct Asked {
    int node;
    std::unique_ptr<WatchClient> client;  // null: the socket's backlog was full
  };
  std::vector<Asked> asked;
  for (const std::string& dir : WatchDirectories()) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (struct dirent* e = readdir(d)) {
      int node = 0;
      if (!NodeOfSocketName(e->d_name, &node)) continue;
      if (std::any_of(asked.begin(), asked.end(), [&](const Asked& a) { return a.node == node; })) continue;
      const std::string path = dir + "/" + e->d_name;
      if (const std::string why = WatchSocketDistrust(path); !why.empty()) {
        if (refused) refused->push_back(path + ": " + why);
        continue;
      }
      auto c = std::make_unique<WatchClient>();
      if (c->Connect(path, nullptr))
        asked.push_back({node, std::move(c)});
      else if (errno == EAGAIN)
        asked.push_back({node, nullptr});
      // else a socket left by a door that was killed: nobody to ask
    }
    closedir(d);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ScreenBuffer scratch;
  for (;;) {
    std::vector<struct pollfd> waiting;
    for (Asked& a : asked) {
      if (!a.client) continue;
      int beeps = 0;
      if (!a.client->HasInfo() && !a.client->Receive(scratch, &beeps)) a.client.reset();
      if (a.client && !a.client->HasInfo()) waiting.push_back({a.client->Fd(), POLLIN, 0});
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (waiting.empty() || left <= 0) break;
    poll(waiting.data(), waiting.size(), static_cast<int>(left));
  }
  std::vector<WatchInfo> nodes;
  for (const Asked& a : asked) {
    if (a.client && a.client->HasInfo())
      nodes.push_back(a.client->Info());
    else if (silent)
      silent->push_back(a.node);
  }
  auto byNode = [](const WatchInfo& a, const WatchInfo& b) { return a.node < b.node; };
  std::sort(nodes.begin(), nodes.end(), byNode);
  if (silent) std::sort(silent->begin(), silent->end());
  return nodes;
}

// One watcher: its socket, what is still to be sent, and the cells it was sent.
struct WatchServer::Watcher {
  int fd = -1;
  std::string out;
  size_t outPos = 0;
  std::string in;
  bool dirty = false;    // a frame was dropped while it was still sending
  bool needFull = true;  // it has not had a full frame yet
  bool wantOut = false;  // waiting for the socket to take more
  std::array<Cell, kCells> sent{};
  std::string cursor;     // the cursor bytes it was sent
  bool mayShell = false;  // the program's own user or root: F5 opens the shell
  bool Busy() const { return outPos < out.size(); }
};

WatchServer::WatchServer() { epollFd_ = epoll_create1(EPOLL_CLOEXEC); }

WatchServer::~WatchServer() {
  Close();
  AlsoWatch(-1);
  if (epollFd_ >= 0) close(epollFd_);
}

// Binds and listens, replacing a stale socket.
bool WatchServer::Listen(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  Close();
  struct sockaddr_un addr;
  if (!SocketAddress(path, &addr)) return fail(path + ": the name is too long for a socket");
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " is not a socket");
    bool stuck = false;
    if (SocketAnswers(path, &stuck))
      return fail(path + (stuck ? " belongs to a running door that takes no connections (stuck?)"
                                : " is in use by another running door"));
    unlink(path.c_str());  // left by a door that was killed
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0660) != 0 ||
      listen(fd, 8) != 0 || stat(path.c_str(), &st) != 0) {
    std::string why = path + ": " + std::strerror(errno);
    close(fd);
    return fail(why);
  }
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  listenFd_ = fd;
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

// Closes every watcher and the listening socket; unlinks it when it is still ours.
void WatchServer::Close() {
  while (!watchers_.empty()) Drop(watchers_.size() - 1);
  keys_.clear();
  if (listenFd_ < 0) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
  close(listenFd_);
  listenFd_ = -1;
  struct stat st;
  if (stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(path_.c_str());
  path_.clear();
}

// Replaces the extra descriptor of the epoll set.
void WatchServer::AlsoWatch(int fd) {
  if (alsoFd_ >= 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, alsoFd_, nullptr);
  alsoFd_ = fd;
  if (fd < 0) return;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) alsoFd_ = -1;
}

// Takes every waiting connection: each gets the info and, when there is a screen, a full frame.
void WatchServer::Accept() {
  if (listenFd_ < 0) return;
  // A poll first: accept4 on an empty queue costs a socket's allocation and
  // release in the kernel, and the door asks after every message it packs.
  struct pollfd p = {listenFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watchers_.size() >= kMaxWatchers) {
      close(fd);
      continue;
    }
    auto w = std::make_unique<Watcher>();
    w->fd = fd;
    // The shell runs as the program's user: only that user (or root) may ask for it.
    struct ucred peer = {};
    socklen_t peerLength = sizeof peer;
    w->mayShell =
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 && (peer.uid == geteuid() || peer.uid == 0);
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    Queue(*w, 'I', InfoBytes(info_));
    if (screen_) SendFrame(*w);
    watchers_.push_back(std::move(w));
    if (!Flush(*watchers_.back())) Drop(watchers_.size() - 1);
  }
}

// Appends a message to what the watcher is still to be sent.
void WatchServer::Queue(Watcher& w, char type, const std::string& payload) {
  if (w.outPos == w.out.size()) {
    w.out.clear();
    w.outPos = 0;
  }
  w.out += Message(type, payload);
}

// The screen as it is: all of it after a drop or at the start, else the
// cells that differ from what the watcher was sent.
void WatchServer::SendFrame(Watcher& w) {
  const ScreenBuffer& s = *screen_;
  const std::string cursor = CursorBytes(s);
  std::string payload = cursor;
  if (w.needFull || w.dirty) {
    payload.reserve(5 + 2 * kCells);
    for (size_t i = 0; i < kCells; ++i) {
      const Cell& c = CellAt(s, i);
      payload.push_back(static_cast<char>(c.ch));
      payload.push_back(static_cast<char>(c.attr));
      w.sent[i] = c;
    }
    Queue(w, 'F', payload);
  } else {
    // Runs of changed cells; gaps of up to two cells are sent within a run.
    size_t i = 0;
    while (i < kCells) {
      if (CellAt(s, i) == w.sent[i]) {
        ++i;
        continue;
      }
      size_t end = i + 1, last = i;
      while (end < kCells && end <= last + 3) {
        if (!(CellAt(s, end) == w.sent[end])) last = end;
        ++end;
      }
      PutU16(&payload, static_cast<unsigned>(i));
      PutU16(&payload, static_cast<unsigned>(last - i + 1));
      for (size_t k = i; k <= last; ++k) {
        const Cell& c = CellAt(s, k);
        payload.push_back(static_cast<char>(c.ch));
        payload.push_back(static_cast<char>(c.attr));
        w.sent[k] = c;
      }
      i = last + 1;
    }
    if (payload.size() > cursor.size() || cursor != w.cursor) Queue(w, 'D', payload);
  }
  w.cursor = cursor;
  w.needFull = w.dirty = false;
}

// Sends what the socket takes now; false when the watcher is gone.
bool WatchServer::Flush(Watcher& w) {
  while (w.Busy()) {
    ssize_t n = send(w.fd, w.out.data() + w.outPos, w.out.size() - w.outPos, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      w.outPos += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return false;
    }
  }
  if (!w.Busy()) {
    w.out.clear();
    w.outPos = 0;
  }
  SetEvents(w, w.Busy());
  return true;
}

// Asks the epoll set to report the socket's room for more only while something waits.
void WatchServer::SetEvents(Watcher& w, bool wantOut) {
  if (w.wantOut == wantOut) return;
  struct epoll_event ev = {};
  ev.events = wantOut ? EPOLLIN | EPOLLOUT : EPOLLIN;
  ev.data.fd = w.fd;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, w.fd, &ev);
  w.wantOut = wantOut;
}

// Reads the watcher's keys; false when it closed or broke the protocol.
bool WatchServer::ReadFrom(Watcher& w) {
  char buf[4096];
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    w.in.append(buf, static_cast<size_t>(n));
    size_t at = 0;
    while (w.in.size() - at >= 5) {
      if (w.in[at] != 'K' || GetU32(w.in, at + 1) != 2) return false;
      if (w.in.size() - at < 7) break;
      const int k = static_cast<int16_t>(GetU16(w.in, at + 5));
      if (k == key::kF5 && !w.mayShell)
        Queue(w, 'B', {});  // refused with a beep: another user of the group watches and chats only
      else if (k != 0 && keys_.size() < kMaxKeys)
        keys_.push_back({k, w.mayShell});
      at += 7;
    }
    w.in.erase(0, at);
  }
  return true;
}

// Closes watcher i.
void WatchServer::Drop(size_t i) {
  Watcher& w = *watchers_[i];
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.fd, nullptr);
  close(w.fd);
  watchers_.erase(watchers_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Every watcher not still sending gets the changes; the others miss this frame.
void WatchServer::Render(const ScreenBuffer& screen) {
  screen_ = &screen;
  Accept();
  for (size_t i = watchers_.size(); i-- > 0;) {
    Watcher& w = *watchers_[i];
    if (!Flush(w)) {
      Drop(i);
      continue;
    }
    if (w.Busy()) {
      w.dirty = true;
      continue;
    }
    SendFrame(w);
    if (!Flush(w)) Drop(i);
  }
}

// A beep for the watchers that are not still sending.
void WatchServer::Beep() {
  for (size_t i = watchers_.size(); i-- > 0;) {
    Watcher& w = *watchers_[i];
    if (w.Busy()) continue;
    Queue(w, 'B', {});
    if (!Flush(w)) Drop(i);
  }
}

// New watchers, keys, and a full frame for each watcher that caught up after a drop.
void WatchServer::Service() {
  Accept();
  for (size_t i = watchers_.size(); i-- > 0;) {
    Watcher& w = *watchers_[i];
    if (!ReadFrom(w) || !Flush(w)) {
      Drop(i);
      continue;
    }
    if (!w.Busy() && (w.dirty || w.needFull) && screen_) {
      SendFrame(w);
      if (!Flush(w)) Drop(i);
    }
  }
}

size_t WatchServer::UnsentBytes() const {
  size_t n = 0;
  for (const auto& w : watchers_) n += w->out.size() - w->outPos;
  return n;
}

int WatchServer::TakeKey() {
  if (keys_.empty()) return 0;
  int k = keys_.front().key;
  keys_.pop_front();
  return k;
}

int WatchServer::TakeShellKey() {
  while (!keys_.empty() && !keys_.front().mayShell) keys_.pop_front();
  return TakeKey();
}

WatchKeyboard::WatchKeyboard(Keyboard& local, WatchServer& server) : local_(local), server_(server) {
  localFd_ = local.PollFd();
  server_.AlsoWatch(localFd_);
}

WatchKeyboard::~WatchKeyboard() { server_.AlsoWatch(-1); }

// A local terminal that hung up is taken out of the epoll set, which would
// otherwise stay readable for ever.
void WatchKeyboard::CheckLocal() {
  if (localFd_ < 0) return;
  struct pollfd p = {localFd_, POLLIN, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    server_.AlsoWatch(-1);
    localFd_ = -1;
  }
}

// True when the sockets (and the local terminal's state) are to be looked at
// now: a wait came since the last look, or a millisecond has passed.
bool WatchKeyboard::LookDue() const {
  return PollWaiterWaits() != waitsSeen_ || std::chrono::steady_clock::now() - looked_ >= std::chrono::milliseconds(1);
}

// Stuffed keys, the local keyboard, then the watchers.
int WatchKeyboard::ReadKey() {
  if (int k = TakeStuffed()) return k;
  const bool look = LookDue();
  if (look) CheckLocal();
  if (int k = local_.ReadKey()) return k;
  if (int k = server_.TakeKey()) return k;
  if (!look) return 0;
  waitsSeen_ = PollWaiterWaits();
  looked_ = std::chrono::steady_clock::now();
  server_.Service();
  return server_.TakeKey();
}

// The local raw bytes, then the keys of the watchers who may use the shell
// (CP437 characters as UTF-8): raw bytes are for the shell's window only.
std::string_view WatchKeyboard::ReadRaw() {
  raw_ = std::string(local_.ReadRaw());
  server_.Service();
  while (int k = server_.TakeShellKey()) {
    if (k >= 128 && k < 256)
      AppendUtf8(&raw_, Cp437ToUnicode(static_cast<uint8_t>(k)));
    else
      raw_ += KeyTerminalBytes(k);
  }
  return raw_;
}

WatchClient::~WatchClient() {
  if (fd_ >= 0) close(fd_);
}

// Connects to a watched program's socket.
bool WatchClient::Connect(const std::string& path, std::string* error) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (const std::string why = WatchSocketDistrust(path); !why.empty()) {
    if (error) *error = path + " is not to be trusted: " + why;
    errno = EACCES;
    return false;
  }
  fd_ = ConnectTo(path, kConnectMs);
  if (fd_ < 0 && error)
    *error = errno == EAGAIN ? path + ": the door does not take connections (busy or stuck)"
                             : path + ": " + std::strerror(errno);
  return fd_ >= 0;
}

// Reads without waiting and applies every whole message.
bool WatchClient::Receive(ScreenBuffer& screen, int* beeps) {
  if (fd_ < 0) return false;
  bool open = true;
  char buf[16384];
  for (;;) {
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
    break;
  }
  size_t at = 0;
  while (in_.size() - at >= 5) {
    const uint32_t len = GetU32(in_, at + 1);
    if (len > kMaxPayload) return false;
    if (in_.size() - at - 5 < len) break;
    if (!Apply(in_[at], std::string_view(in_).substr(at + 5, len), screen, beeps)) return false;
    at += 5 + len;
  }
  in_.erase(0, at);
  return open;
}

// One message from the program; false when it is malformed.
bool WatchClient::Apply(char type, std::string_view p, ScreenBuffer& screen, int* beeps) {
  auto cursor = [&] {
    screen.cursorRow = std::clamp<int>(static_cast<unsigned char>(p[0]), 1, ScreenBuffer::kRows);
    screen.cursorCol = std::clamp<int>(static_cast<unsigned char>(p[1]), 1, ScreenBuffer::kCols);
    screen.cursorVisible = p[2] != 0;
    screen.cursorStart = static_cast<unsigned char>(p[3]);
    screen.cursorEnd = static_cast<unsigned char>(p[4]);
  };
  auto put = [&](size_t index, size_t at) {
    Cell& c =
        screen.At(static_cast<int>(index / ScreenBuffer::kCols) + 1, static_cast<int>(index % ScreenBuffer::kCols) + 1);
    c.ch = static_cast<uint8_t>(p[at]);
    c.attr = static_cast<uint8_t>(p[at + 1]);
  };
  switch (type) {
    case 'I': {
      size_t t1 = p.find('\t'), t2 = t1 == std::string_view::npos ? t1 : p.find('\t', t1 + 1);
      if (t2 == std::string_view::npos) return false;
      info_.node = std::atoi(std::string(p.substr(0, t1)).c_str());
      info_.caller = std::string(p.substr(t1 + 1, t2 - t1 - 1));
      info_.doing = std::string(p.substr(t2 + 1));
      haveInfo_ = true;
      return true;
    }
    case 'F':
      if (p.size() != 5 + 2 * kCells) return false;
      cursor();
      for (size_t i = 0; i < kCells; ++i) put(i, 5 + 2 * i);
      ++screen.version;
      haveFrame_ = true;
      return true;
    case 'D': {
      if (p.size() < 5 || !haveFrame_) return false;
      cursor();
      size_t at = 5;
      while (at < p.size()) {
        if (p.size() - at < 4) return false;
        const size_t index = GetU16(p, at), count = GetU16(p, at + 2);
        at += 4;
        if (index + count > kCells || p.size() - at < 2 * count) return false;
        for (size_t k = 0; k < count; ++k) put(index + k, at + 2 * k);
        at += 2 * count;
      }
      ++screen.version;
      return true;
    }
    case 'B':
      ++*beeps;
      return true;
    default:
      return true;  // a message of a later version: skipped
  }
}

// One 'K' message, written whole.
bool WatchClient::SendKey(int key) {
  if (fd_ < 0) return false;
  std::string payload;
  PutU16(&payload, static_cast<unsigned>(static_cast<uint16_t>(static_cast<int16_t>(key))));
  const std::string m = Message('K', payload);
  size_t at = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendMs);
  while (at < m.size()) {
    ssize_t n = send(fd_, m.data() + at, m.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    // The program has not read its keys for a while: wait for room, not for ever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    struct pollfd p = {fd_, POLLOUT, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) return false;
  }
  return true;
}

}  // namespace qln
