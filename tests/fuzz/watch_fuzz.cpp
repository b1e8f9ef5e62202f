// watch_fuzz.cpp - the node socket's messages, both ways: a watcher's bytes
// at the door, and the door's bytes at a watcher.
//
// Input: the bytes one side sends (up to 64 KB). At the door (WatchServer):
// the keys it takes are exactly those of the well-formed key messages before
// the first message that is not one, and that message ends the watcher's
// connection; the door goes on serving the next watcher. At a watcher
// (WatchClient): whatever comes, the screen's cursor stays on it and a
// change frame before any full frame is refused.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "platform/fs_tempdir.h"
#include "platform/screen.h"
#include "platform/watch.h"

namespace {

constexpr const char* kTarget = "watch";

// A client socket connected to path; -1 when it cannot connect.
int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The keys of the well-formed key messages before the first other one; *bad
// when such a message came (it ends the connection).
std::deque<int> WellFormedKeys(std::string_view in, bool* bad) {
  std::deque<int> keys;
  *bad = false;
  size_t at = 0;
  for (; in.size() - at >= 5; at += 7) {
    if (in[at] != 'K' || qln::GetU32(in.data() + at + 1) != 2) {
      *bad = true;
      break;
    }
    if (in.size() - at < 7) break;
    const int k = static_cast<int16_t>(qln::GetU16(in.data() + at + 5));
    if (k != 0 && keys.size() < 1024) keys.push_back(k);
  }
  return keys;
}

// The watcher's bytes at the door.
void AtTheDoor(std::string_view in, const std::string& dir) {
  qln::WatchServer server;
  std::string error;
  const std::string path = dir + "/node1.sock";
  QLN_FUZZ_CHECK(kTarget, server.Listen(path, &error), "cannot listen: " + error);
  qln::ScreenBuffer screen;
  server.Render(screen);
  const int fd = ConnectTo(path);
  QLN_FUZZ_CHECK(kTarget, fd >= 0, "cannot connect");
  server.Service();
  size_t sent = 0;
  for (int turn = 0; turn < 10000 && (sent < in.size() || turn < 2); ++turn) {
    if (sent < in.size()) {
      const ssize_t n = send(fd, in.data() + sent, in.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the door has dropped us
    }
    server.Service();
    char drain[4096];
    while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  bool bad = false;
  const std::deque<int> want = WellFormedKeys(in.substr(0, sent), &bad);
  std::deque<int> got;
  while (const int k = server.TakeKey()) got.push_back(k);
  QLN_FUZZ_CHECK(kTarget, got == want,
                 "took " + std::to_string(got.size()) + " keys for " + std::to_string(want.size()) + " sent");
  if (bad) QLN_FUZZ_CHECK(kTarget, server.WatcherCount() == 0, "a watcher that broke the protocol stays");
  close(fd);
  // The next watcher is served.
  const int next = ConnectTo(path);
  QLN_FUZZ_CHECK(kTarget, next >= 0, "the door no longer takes watchers");
  server.Service();
  server.Service();
  QLN_FUZZ_CHECK(kTarget, server.WatcherCount() == 1, "the next watcher is not served");
  close(next);
}

// The door's bytes at a watcher.
void AtAWatcher(std::string_view in, const std::string& dir) {
  const std::string path = dir + "/door.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  QLN_FUZZ_CHECK(kTarget, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 1) == 0,
                 "cannot listen");
  qln::WatchClient client;
  std::string error;
  QLN_FUZZ_CHECK(kTarget, client.Connect(path, &error), "cannot connect: " + error);
  const int door = accept(listener, nullptr, nullptr);
  QLN_FUZZ_CHECK(kTarget, door >= 0, "cannot accept");
  qln::ScreenBuffer screen;
  int beeps = 0;
  bool open = true;
  size_t sent = 0;
  for (int turn = 0; turn < 10000 && open && sent < in.size(); ++turn) {
    const ssize_t n = send(door, in.data() + sent, in.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += size_t(n);
    open = client.Receive(screen, &beeps);
  }
  close(door);
  for (int turn = 0; turn < 100 && open; ++turn) open = client.Receive(screen, &beeps);
  QLN_FUZZ_CHECK(kTarget, !open, "the watcher does not see the door's end");
  QLN_FUZZ_CHECK(kTarget,
                 screen.cursorRow >= 1 && screen.cursorRow <= qln::ScreenBuffer::kRows && screen.cursorCol >= 1 &&
                     screen.cursorCol <= qln::ScreenBuffer::kCols,
                 "the cursor left the screen");
  if (in.size() >= 5 && in[0] == 'D') QLN_FUZZ_CHECK(kTarget, !client.HasFrame(), "a change frame came first");
  close(listener);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view in = qln::fuzz::Bytes(data, size);
  qln::test::FsTempDir dir;
  AtTheDoor(in, dir.path);
  AtAWatcher(in, dir.path);
  return 0;
}
