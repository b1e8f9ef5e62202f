// watch.cpp - the door's side of watching (OpenWatch, WatchDoing) and the
// watcher, `quilon --watch [NODE]`.
#include "door/session/watch.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/cp437.h"
#include "platform/terminal.h"
#include "platform/waiter.h"
#include "platform/watch.h"

namespace qln {

// Listens on node<N>.sock in the run-time directory.
std::string OpenWatch(Door& d) {
  WatchServer* w = d.pf.watch;
  if (!w) return {};
  WatchInfo info;
  info.node = d.s.NodeNumber;
  info.caller = TrimRight(d.s.CallerName);
  info.doing = "starting";
  w->SetInfo(info);
  std::string error, note;
  std::string dir = PrepareWatchDirectory(&error, &note);
  if (!dir.empty() && w->Listen(dir + "/" + WatchSocketName(d.s.NodeNumber), &error)) return note;
  return "node " + std::to_string(d.s.NodeNumber) + " cannot be watched: " + error;
}

void WatchDoing(Door& d, std::string_view doing) {
  if (d.pf.watch) d.pf.watch->SetDoing(doing);
}

// The commands of the main menu.
std::string_view MenuCommandDoing(int key) {
  switch (key) {
    case 'D':
      return "download";
    case 'U':
      return "upload";
    case 'C':
      return "configuration";
    case 'R':
      return "pointer restore";
    case 'W':
      return "statistics";
    case 'H':
      return "help";
    case 'O':
      return "paging the sysop";
    case 'G':
    case 'Q':
      return "leaving";
    default:
      return "main menu";
  }
}

bool IsWatchCommand(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "--watch") == 0; }

namespace {

// A user's name, or the number when it has none.
std::string UserName(uid_t uid) {
  const struct passwd* pw = getpwuid(uid);
  return pw && pw->pw_name ? pw->pw_name : std::to_string(uid);
}

// Says on standard error where the doors of other users that this watcher
// did not find keep their sockets (only == 0: every node; else that node),
// and how to watch them: as that user, or through one shared directory.
// Returns how many it named.
int TellOthersSockets(const std::vector<int>& found, int only) {
  int told = 0;
  for (const ForeignWatchSocket& f : ForeignWatchSockets(geteuid())) {
    if ((only && f.node != only) || std::find(found.begin(), found.end(), f.node) != found.end()) continue;
    const std::string user = UserName(f.owner);
    // That user's watcher finds it only through its directory: /tmp/quilon-<uid>
    // is among its own, but /run/user/<uid>/quilon (an ssh login's run-time
    // directory) is not where runuser leaves it.
    const std::string dir = f.path.substr(0, f.path.rfind('/'));
    std::fprintf(stderr,
                 "quilon: node %d runs as %s: its socket %s is in that user's own directory, which this watcher "
                 "does not use; watch it as that user (runuser -u %s -- env QUILON_WATCH_DIR=%s quilon --watch %d), "
                 "or give every door and watcher one directory (/run/quilon made root's with the BBS's group, see "
                 "quilon(1))\n",
                 f.node, user.c_str(), f.path.c_str(), user.c_str(), dir.c_str(), f.node);
    ++told;
  }
  return told;
}

// The running nodes as a table on standard output.
int ListNodes() {
  std::vector<int> silent;
  std::vector<std::string> refused;
  std::vector<WatchInfo> nodes = ListWatchedNodes(2000, &silent, &refused);
  for (const std::string& why : refused) std::fprintf(stderr, "quilon: not asked: %s\n", why.c_str());
  std::vector<int> found = silent;
  for (const WatchInfo& n : nodes) found.push_back(n.node);
  const int others = TellOthersSockets(found, 0);
  if (nodes.empty() && silent.empty()) {
    std::printf(others ? "No node is running that this watcher may watch.\n" : "No node is running.\n");
    return 0;
  }
  if (!nodes.empty()) std::printf("Node  Caller                     Doing\n");
  for (const WatchInfo& n : nodes) {
    // Glyphs even for control bytes: what a server sends never reaches the terminal as a sequence.
    const std::string caller = Cp437ToUtf8(n.caller), doing = Cp437ToUtf8(n.doing);
    std::printf("%4d  %-25s  %s\n", n.node, caller.c_str(), doing.c_str());
  }
  for (int n : silent) std::printf("Node %d does not answer: its door is busy or stuck.\n", n);
  return 0;
}

// Mirrors the node's console on this terminal and sends the keys typed here.
int WatchNode(int node) {
  std::vector<std::string> refused;
  std::string path = FindWatchSocket(node, &refused);
  for (const std::string& why : refused) std::fprintf(stderr, "quilon: not watched: %s\n", why.c_str());
  if (path.empty()) {
    if (TellOthersSockets({}, node) == 0)
      std::fprintf(stderr, "quilon: node %d is not running (see quilon --watch)\n", node);
    return 1;
  }
  if (!isatty(0) || !isatty(1)) {
    std::fprintf(stderr, "quilon: watching needs a terminal\n");
    return 1;
  }
  WatchClient client;
  std::string error;
  if (!client.Connect(path, &error)) {
    std::fprintf(stderr, "quilon: %s\n", error.c_str());
    return 1;
  }
  LocalConsole term = OpenTerminalConsole(0, 1, &error);
  if (term.headless) {
    std::fprintf(stderr, "quilon: %s\n", error.c_str());
    return 1;
  }
  PollWaiter waiter;
  waiter.Watch(term.keyboard->PollFd());
  waiter.Watch(client.Fd());
  bool ended = false, quit = false;
  while (!ended && !quit) {
    int beeps = 0;
    ended = !client.Receive(term.console->Screen(), &beeps);
    for (; beeps > 0; --beeps) term.console->Beep();
    term.console->Refresh();
    while (!ended && !quit) {
      const int k = term.keyboard->ReadKey();
      if (k == 0) break;
      if (k == kWatchQuitKey)
        quit = true;
      else
        ended = !client.SendKey(k);
    }
    if (!ended && !quit) waiter.Wait(1000);
  }
  term = LocalConsole();  // the terminal is given back before the message
  if (ended)
    std::printf("quilon: the session on node %d has ended\n", node);
  else
    std::printf("quilon: stopped watching node %d\n", node);
  return 0;
}

}  // namespace

// --watch alone lists; --watch N watches node N.
int WatchMain(int argc, char** argv) {
  if (argc == 2) return ListNodes();
  const std::string arg = argc == 3 ? argv[2] : "";
  if (arg.empty() || arg.size() > 5 || arg.find_first_not_of("0123456789") != std::string::npos)
    return CliUsageError("quilon", "Usage: quilon --watch [NODE]\n");
  return WatchNode(std::atoi(arg.c_str()));
}

}  // namespace qln
