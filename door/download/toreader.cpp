// toreader.cpp - TOREADER.EXT: the caller's area list for a QWKE reader.
#include "door/download/toreader.h"

#include "common/text.h"

namespace qln {

std::string ToReaderFlags(const ToReaderArea& area) {
  std::string flags;
  if (area.subscribed) {
    flags += area.personalOnly ? 'p' : 'a';
    // Only messages to the caller leave out his own (the scan takes them only beside all others).
    if (area.ownMail && !area.personalOnly) flags += 'w';
  }
  flags += 'X';
  flags += area.echoed ? 'E' : 'L';
  if (area.readOnly) flags += 'R';
  if (area.forced) flags += 'F';
  return flags;
}

std::string FormatToReader(const std::vector<ToReaderArea>& areas) {
  std::string out;
  for (const ToReaderArea& a : areas) out += "AREA " + PlainNumber(a.conference) + " " + ToReaderFlags(a) + "\r\n";
  return out;
}

}  // namespace qln
