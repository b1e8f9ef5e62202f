// watch.h - the node's console offered to watchers, and `quilon --watch`.
//
// A running door offers its local console on the node's socket (platform/
// watch.h): a sysop at any terminal sees the same cells, colours and status
// line and types as at the door's own keyboard. `quilon --watch` lists the
// nodes that are running; `quilon --watch N` watches node N until Ctrl-]
// (which leaves the session as it was).
#pragma once

#include <string>
#include <string_view>

namespace qln {

struct Door;

// The key that ends watching (Ctrl-]); it is never sent to the door.
constexpr int kWatchQuitKey = 0x1D;

// Offers the console on the node's socket once the node and caller are known.
// Without a watch server nothing changes; without a usable directory or
// socket the session goes on unwatched and the reason is returned (or, when
// the directory had to be closed to other users, a note saying so).
std::string OpenWatch(Door& d);
// What the door is doing, as the list of running nodes shows it.
void WatchDoing(Door& d, std::string_view doing);
// The main menu's command key as what the door is doing ("download", ...).
std::string_view MenuCommandDoing(int key);
// True for a command line `quilon --watch [NODE]`.
bool IsWatchCommand(int argc, char** argv);
// The watcher: lists the nodes, or watches one; the exit status.
int WatchMain(int argc, char** argv);

}  // namespace qln
