// help.cpp - reading and building the editor's help files.
#include "editor/help.h"

#include <map>

#include "common/text.h"

namespace qln {

// Opens both help files read-only; false (both closed) when one is missing.
bool OpenHelp(CfgHelp& h, const std::string& hostDir) {
  // An empty directory becomes ".", since joining it unchanged would give "/qlncfg.ndx" in the
  // root.
  const std::string base = hostDir.empty() ? std::string(".") : hostDir;
  h.index.Close();
  h.text.Close();
  if (!h.index.OpenHost(base + "/qlncfg.ndx", DosOpenMode::Read, true) ||
      !h.text.OpenHost(base + "/qlncfg.hlp", DosOpenMode::Read, true)) {
    // The index may already be open when the text file fails, so both are closed and ReadHelpTopic
    // finds neither.
    h.index.Close();
    h.text.Close();
    return false;
  }
  return true;
}

// A topic's title and lines; not found when its records do not exist.
CfgHelpTopic ReadHelpTopic(CfgHelp& h, int topic) {
  CfgHelpTopic t;
  if (!h.index.IsOpen() || !h.text.IsOpen() || topic < 1) return t;
  uint8_t rec[kHelpIndexLength];
  if (!h.index.ReadRecord(topic, kHelpIndexLength, rec)) return t;
  // Bytes 5, 0, 3 mean the title is record 5 and the lines are records 6 and 7.
  const int first = GetU16(rec);
  const int count = rec[2];
  // BuildHelpFiles leaves zeros for a topic number the source skips, which ends here as not found.
  if (first < 1 || count < 1) return t;
  char buf[kHelpRecordLength];
  if (!h.text.ReadRecord(first, kHelpRecordLength, buf)) return t;
  t.title = TrimRight(std::string_view(buf, kHelpRecordLength));
  for (int i = 1; i < count; ++i) {
    // A help file that ends early keeps the lines read so far, and the topic still counts as
    // found.
    if (!h.text.ReadRecord(first + i, kHelpRecordLength, buf)) break;
    t.lines.push_back(TrimRight(std::string_view(buf, kHelpRecordLength)));
  }
  t.found = true;
  return t;
}

// The index and the 60-byte records from the "@n Title" source.
bool BuildHelpFiles(std::string_view source, std::string* ndx, std::string* hlp, std::string* error) {
  // The ordered map lets topics stand in any order in the source; its last key sets the index
  // length.
  std::map<int, std::vector<std::string>> topics;  // title first
  int current = 0, lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  size_t pos = 0;
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    std::string line(source.substr(pos, end - pos));
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    if (!line.empty() && line[0] == '@') {
      const int64_t n = ParseNumber(line.substr(1));
      if (n < 1 || n > 65535) return fail("topic number out of range");
      if (topics.count(int(n))) return fail("topic " + std::to_string(n) + " given twice");
      current = int(n);
      const size_t sp = line.find(' ');
      std::string title = sp == std::string::npos ? std::string() : TrimLeft(line.substr(sp + 1));
      if (title.size() > size_t(kHelpRecordLength)) return fail("title longer than 60 characters");
      // Even an empty title is pushed, so element 0 is always the title and never a text line.
      topics[current].push_back(title);
      continue;
    }
    if (current == 0) {
      if (TrimRight(line).empty()) continue;
      return fail("text before the first topic");
    }
    // Length is tested before trimming, so trailing blanks count towards the 60.
    if (line.size() > size_t(kHelpRecordLength)) return fail("longer than 60 characters");
    topics[current].push_back(TrimRight(line));
  }
  ndx->clear();
  hlp->clear();
  if (topics.empty()) return fail("no topics");
  int record = 1;
  const int last = topics.rbegin()->first;
  for (int t = 1; t <= last; ++t) {
    char rec[kHelpIndexLength] = {0, 0, 0};
    auto it = topics.find(t);
    if (it != topics.end()) {
      // Trailing empty lines go before the count is checked; the title stays even when it is
      // empty.
      auto& lines = it->second;
      while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
      if (int(lines.size()) - 1 > kHelpMaxLines) {
        // The message is set directly because fail would name the source's last line, not this
        // topic's.
        if (error) *error = "topic " + std::to_string(t) + " has more than 14 lines";
        return false;
      }
      PutU16(rec, uint16_t(record));
      rec[2] = char(lines.size());
      for (const std::string& l : lines) hlp->append(PadRight(l, kHelpRecordLength));
      record += int(lines.size());
    }
    // Skipped numbers get an entry too, keeping topic t at record t: topics 1 and 3 give 9 bytes,
    // the middle three zero.
    ndx->append(rec, kHelpIndexLength);
  }
  return true;
}

}  // namespace qln
