// watch.h - watching a program's console from another terminal over a local socket.
//
// The watched program (the door) offers its console on a Unix stream socket,
// one per node ("node<N>.sock") in a run-time directory that only the
// program's user and group may enter. A watcher that connects gets a
// description of the node (WatchInfo), a full frame of the 80 x 25 cells and
// cursor, then a frame with the changed cells after every render, and a beep
// when the console beeps; it sends keys, which the program reads as if typed
// at its own keyboard (WatchKeyboard).
//
// Messages both ways: a type byte, a 32-bit little-endian payload length, the
// payload.
//   'I' info: node in decimal, TAB, caller, TAB, what the program is doing;
//   'F' full frame: cursor (row, column, visible, shape start, shape end: one
//       byte each), then 2000 cells of character and attribute;
//   'D' changed cells: the cursor as in 'F', then runs of a 16-bit cell index,
//       a 16-bit count and that many cells;
//   'B' beep (no payload);
//   'K' watcher to program: one key as a 16-bit signed number (keyboard.h codes).
//
// A watcher never slows the program: sockets are nonblocking, each watcher
// holds at most one unsent frame, and frames that come while it is still
// sending are dropped; once it has caught up it gets one full frame of the
// screen as it is then. F5 (the shell, which runs as the program's user) is
// taken only from a watcher of that user or root; from another user of the
// group it is refused with a beep, and while the shell runs only the keys of
// the program's user and root reach it. Everything runs in the program's thread: the socket
// descriptors sit in an epoll set whose descriptor is the keyboard's PollFd,
// so the program's Waiter wakes for a watcher as for a key.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace qln {

struct WatchInfo {
  int node = 0;
  std::string caller;  // CP437
  std::string doing;
};

// The run-time directories, in the order they are looked at: /run/quilon (made
// by the sysop, e.g. root's, mode 2770 with the BBS's group, when the watchers are
// other users of that group), then $XDG_RUNTIME_DIR/quilon, then
// /tmp/quilon-<uid>; QUILON_WATCH_DIR, when set, is the only one.
std::vector<std::string> WatchDirectories();
// The same for a program of user uid (its /tmp/quilon-<uid>).
std::vector<std::string> WatchDirectories(uid_t uid);
// Why a program of user uid may not keep its sockets in the existing
// directory dir whose lstat is st (empty: it may): a link or no directory,
// another user's, or root's and written by every user or not by this user
// (mayWrite: he may write and enter it; writeErrno: why not, when known).
std::string WatchDirectoryRefusal(const std::string& dir, const struct stat& st, uid_t uid, bool mayWrite,
                                  int writeErrno = EACCES);
// The mode a watch directory is made with: the program's user and group may
// enter it (and so connect to a socket, mode 0660), only the user make sockets.
constexpr mode_t kWatchDirMode = 0750;
// The first directory of WatchDirectories that is safe to use: made when
// missing (kWatchDirMode), or the program's own (others' access taken away,
// and *note says so), or root's and not writable by every user; a link or
// another user's directory is refused. Empty with *error when there is none.
std::string PrepareWatchDirectory(std::string* error, std::string* note = nullptr);
// "node<N>.sock".
std::string WatchSocketName(int node);
// Why a watcher may not trust the socket at path (empty: it may). The
// socket and the directory it lies in, both as lstat sees them (no link),
// belong to the watcher's own user or to root, and the directory is not
// open to every user's writes (unless sticky); another user's socket is
// trusted only in root's directory that not every user may write (one the
// sysop made for the BBS's group, as the program's side requires). Anything
// else may be another local user's: he would see the keys typed and choose
// the screen shown.
std::string WatchSocketDistrust(const std::string& path);
// The same judgement of the two lstat results, for a watcher of user self.
std::string WatchSocketDistrust(const struct stat& dir, const struct stat& socket, uid_t self);
// The socket of a running node in one of the directories; empty when none
// answers. A socket that is not to be trusted is passed over, and *refused
// (when given) gets its path and why.
std::string FindWatchSocket(int node, std::vector<std::string>* refused = nullptr);
// A node socket in another user's own run-time directory (/tmp/quilon-<uid>,
// /run/user/<uid>/quilon): a door run as that user (the BBS's) keeps its
// socket there when no shared directory is usable. Never watched or asked
// for its info (a connection that is closed at once tells only that a door
// answers), only named, so a watcher of another user (root) can be told
// whose it is and how to watch it.
struct ForeignWatchSocket {
  int node = 0;
  std::string path;
  uid_t owner = 0;
};
// Those sockets below tmpRoot and runUserRoot that a watcher of user self
// can see and that a door answers on, by node: only directories whose owner
// is the uid in their name and not self.
std::vector<ForeignWatchSocket> ForeignWatchSockets(uid_t self, const std::string& tmpRoot = "/tmp",
                                                    const std::string& runUserRoot = "/run/user");
// The nodes whose sockets answer within timeoutMs (all asked at once), with
// their info, by node number; *silent gets the nodes whose door is there but
// does not answer (a full backlog, or no info in time), *refused the sockets
// not asked because they are not to be trusted (path and why).
std::vector<WatchInfo> ListWatchedNodes(int timeoutMs, std::vector<int>* silent = nullptr,
                                        std::vector<std::string>* refused = nullptr);

// The program's side: the listening socket and its watchers. As the console's
// mirror it sees every render.
class WatchServer : public ConsoleRenderer {
 public:
  WatchServer();
  ~WatchServer() override;
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  // Listens on path. A socket left there by a program that was killed (nobody
  // answers) is replaced; a live one, or a file that is not a socket, is left
  // alone and false returned.
  bool Listen(const std::string& path, std::string* error);
  // Drops the watchers and removes the socket (when it is still this server's).
  void Close();
  bool Listening() const { return listenFd_ >= 0; }
  const std::string& Path() const { return path_; }

  void SetInfo(const WatchInfo& info) { info_ = info; }
  void SetDoing(std::string_view doing) { info_.doing = doing; }
  const WatchInfo& Info() const { return info_; }

  // The console rendered: the watchers get the cells that changed.
  void Render(const ScreenBuffer& screen) override;
  void Beep() override;

  // Takes new watchers, their keys and their readiness to receive; never waits.
  void Service();
  // Readable when Service has something to do (or a descriptor given to
  // AlsoWatch is readable).
  int PollFd() const { return epollFd_; }
  // Folds another descriptor into PollFd (the local keyboard's); -1 removes it.
  void AlsoWatch(int fd);
  // The next key a watcher sent; 0 when none.
  int TakeKey();
  // The next key of a watcher who may use the shell (the program's user or
  // root); the keys of others before it are dropped. 0 when none.
  int TakeShellKey();
  size_t WatcherCount() const { return watchers_.size(); }
  // Bytes accepted for the watchers but not yet taken by their sockets.
  size_t UnsentBytes() const;

 private:
  struct Watcher;
  void Accept();
  bool ReadFrom(Watcher& w);
  bool Flush(Watcher& w);
  void Queue(Watcher& w, char type, const std::string& payload);
  void SendFrame(Watcher& w);
  void Drop(size_t i);
  void SetEvents(Watcher& w, bool wantOut);

  int epollFd_ = -1;
  int listenFd_ = -1;
  int alsoFd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  WatchInfo info_;
  const ScreenBuffer* screen_ = nullptr;  // the console's buffer, from the last render
  std::vector<std::unique_ptr<Watcher>> watchers_;
  struct Key {
    int key;
    bool mayShell;  // sent by the program's user or root
  };
  std::deque<Key> keys_;
};

// The local keyboard and the watchers' keys as one keyboard. Reading a key
// looks at the sockets (a system call) after every wait of a PollWaiter, and
// otherwise at most once a millisecond: a busy loop that asks after every
// item of its work (the packet scan) pays for one look per millisecond, and
// a watcher's key still reaches it within one.
class WatchKeyboard : public Keyboard {
 public:
  WatchKeyboard(Keyboard& local, WatchServer& server);
  ~WatchKeyboard() override;
  int ReadKey() override;
  int PollFd() const override { return server_.PollFd(); }
  bool HasMouse() const override { return local_.HasMouse(); }
  MouseState ReadMouse() override { return local_.ReadMouse(); }
  // The local terminal's bytes, then the watchers' keys as a terminal sends them.
  std::string_view ReadRaw() override;

 private:
  void CheckLocal();
  bool LookDue() const;
  Keyboard& local_;
  WatchServer& server_;
  int localFd_ = -1;
  uint64_t waitsSeen_ = 0;                        // PollWaiterWaits at the last look
  std::chrono::steady_clock::time_point looked_;  // the last look at the sockets
  std::string raw_;
};

// The watcher's side: one connection to a watched program.
class WatchClient {
 public:
  WatchClient() = default;
  ~WatchClient();
  WatchClient(const WatchClient&) = delete;
  WatchClient& operator=(const WatchClient&) = delete;

  // Connects without waiting on a program that does not take connections;
  // the socket stays non-blocking.
  // Connects to a socket WatchSocketDistrust trusts; false with *error (and
  // errno EACCES for a socket not to be trusted) otherwise.
  bool Connect(const std::string& path, std::string* error);
  int Fd() const { return fd_; }
  // Reads what has arrived (never waits) and applies it to screen; *beeps
  // counts the beeps. False once the program has closed the connection or
  // sent something that is not the protocol.
  bool Receive(ScreenBuffer& screen, int* beeps);
  // Sends a key; false when the connection is gone or the program has taken
  // nothing for two seconds.
  bool SendKey(int key);
  bool HasInfo() const { return haveInfo_; }
  const WatchInfo& Info() const { return info_; }
  bool HasFrame() const { return haveFrame_; }

 private:
  bool Apply(char type, std::string_view payload, ScreenBuffer& screen, int* beeps);
  int fd_ = -1;
  std::string in_;
  WatchInfo info_;
  bool haveInfo_ = false, haveFrame_ = false;
};

}  // namespace qln
