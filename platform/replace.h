// replace.h - replacing a whole file so that what the sysop set on it stays.
//
// ReplaceFile writes new contents for a host file that other programs (the
// door on every node, under its own user) read and append to:
//   - Normally through a temporary name of its own in the same directory
//     (".NAME.xxxxxx", random, created exclusively and never through a link,
//     retried on a clash), given the old file's owner, group and mode as far as
//     the process may, data synced, renamed over the old name, directory synced.
//     A reader sees the old file or the new one, never a half.
//   - In place (the same inode, written then cut to length) when the rename
//     would lose something: the file has other hard links, the process cannot
//     give the new file the old owner or group, or the directory cannot be
//     written while the file can. Space for a longer text is reserved first,
//     so a full disk leaves the old contents as they were.
//   - A file that is read-only (no write bit for the process's user; for
//     root, none at all) is refused: the sysop keeps it as it is that way.
//   - A new file made as root gets its directory's owner and group (owner.h).
//   - A symbolic link at the name is followed, and the file it leads to is
//     replaced, when every link on the way belongs to the process's user or to
//     root; a link that someone else planted is refused, so a root sysop never
//     writes through another user's link.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qln {

// Gives the random part of the next temporary name to try (tests set it).
using ReplaceSuffixFn = std::function<std::string()>;

// Writes bytes as the new contents of hostPath (created when missing). False
// with a message naming the file when nothing could be done; the old file then
// holds what it held.
bool ReplaceFile(const std::string& hostPath, std::string_view bytes, std::string* error,
                 const ReplaceSuffixFn& suffix = {});
// Whether ReplaceFile could replace or create hostPath now (checked without
// writing anything); false with the reason.
bool ReplaceCheck(const std::string& hostPath, std::string* error);

}  // namespace qln
