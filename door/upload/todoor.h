// todoor.h - TODOOR.EXT: the subscription changes a QWKE reader sends up.
//
// CR LF (or LF) text, an identifier and its arguments a line. Only "AREA
// <conference> <flags>" is read (the identifier in any case): a flag letter
// D drops the conference, a, p or g subscribe it (they say which messages
// the reader would like; the door's own options for that are the caller's,
// for every conference). Flags are case-sensitive letters. Every other line,
// a conference that is not a plain number, flags with anything but letters
// among them, and a flag the door does not know are passed over. A
// conference named twice counts once, with its last change.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qln {

struct AreaChange {
  int conference = 0;
  bool subscribe = false;  // false: drop
};

// The longest file the door takes (256 KB); a longer one changes nothing. A
// change for each of a thousand conferences takes about 12 KB.
constexpr size_t kToDoorReadLimit = 262144;

// The changes in the file's order (the first mention's place).
std::vector<AreaChange> ParseToDoor(std::string_view bytes);

}  // namespace qln
