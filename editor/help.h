// help.h - CfgHelp: the editor's help files, qlncfg.ndx and qlncfg.hlp.
//
// The index holds one 3-byte record per topic (from 1): the number of the
// topic's first record in the help file (16 bits, little-endian) and its count
// of records. The help file holds 60-byte records: the topic's title, then its
// lines. Both files are made from the readable source data/qlncfg-help.txt by
// BuildHelpFiles (the qlncfghelp tool), where "@n Title" starts topic n and the
// lines after it, up to the next topic, are its text; "#" lines are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace qln {

constexpr int kHelpRecordLength = 60;
constexpr int kHelpIndexLength = 3;
constexpr int kHelpMaxLines = 14;  // rows 8 to 21 of the help box

struct CfgHelp {
  DosFile index, text;
};

struct CfgHelpTopic {
  bool found = false;  // false: no files, no such topic, or records past the end
  std::string title;   // trailing blanks removed
  std::vector<std::string> lines;
};

// Opens dir/qlncfg.ndx and dir/qlncfg.hlp (host directory); false when either is missing.
bool OpenHelp(CfgHelp& h, const std::string& hostDir);
CfgHelpTopic ReadHelpTopic(CfgHelp& h, int topic);
// Builds the two files' bytes from the source text; false with a message on a bad source.
bool BuildHelpFiles(std::string_view source, std::string* ndx, std::string* hlp, std::string* error);

}  // namespace qln
