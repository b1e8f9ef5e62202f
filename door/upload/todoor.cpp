// todoor.cpp - TODOOR.EXT: the subscription changes a QWKE reader sends up.
#include "door/upload/todoor.h"

#include <unordered_map>

#include "common/text.h"

namespace qln {

namespace {

// The next blank-separated word of a line, from at (moved past it).
std::string_view NextWord(std::string_view line, size_t* at) {
  size_t start = line.find_first_not_of(" \t", *at);
  if (start == std::string_view::npos) {
    *at = line.size();
    return {};
  }
  size_t end = line.find_first_of(" \t", start);
  if (end == std::string_view::npos) end = line.size();
  *at = end;
  return line.substr(start, end - start);
}

// One AREA line's change; false when the line is not one the door reads.
bool ParseAreaLine(std::string_view line, AreaChange* out) {
  size_t at = 0;
  if (UpperCase(NextWord(line, &at)) != "AREA") return false;
  const std::string_view number = NextWord(line, &at);
  if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const std::string_view flags = NextWord(line, &at);
  for (const char ch : flags)
    if ((ch < 'A' || ch > 'Z') && (ch < 'a' || ch > 'z')) return false;  // flags are letters
  out->conference = int(ParseNumber(number));
  if (flags.find('D') != std::string_view::npos) {
    out->subscribe = false;
    return true;
  }
  out->subscribe = flags.find_first_of("apg") != std::string_view::npos;
  return out->subscribe;
}

}  // namespace

std::vector<AreaChange> ParseToDoor(std::string_view bytes) {
  std::vector<AreaChange> changes;
  std::unordered_map<int, size_t> place;  // a conference's change in changes
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    AreaChange c;
    if (ParseAreaLine(bytes.substr(pos, end - pos), &c)) {
      const auto [it, fresh] = place.try_emplace(c.conference, changes.size());
      if (fresh)
        changes.push_back(c);
      else
        changes[it->second].subscribe = c.subscribe;
    }
    pos = end + 1;
  }
  return changes;
}

}  // namespace qln
