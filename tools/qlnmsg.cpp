// qlnmsg.cpp - lists what a message base holds: qlnmsg <message file> [--headers]
//
// The base header, then for each index record the message's header fields and
// its text with the BBS's 0xE3 line ends shown as line ends. DOS names use the
// drive map in QUILON_DRIVES; a host path works as well.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "common/cli.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "platform/dosfs.h"

// The text as lines: 0xE3 (and CR LF) end a line, the blank fill is dropped.
static std::string ShowText(const std::string& text) {
  std::string out, line;
  std::string t = qln::TrimRight(text);
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == char(0xE3) || c == '\n') {
      out += "    " + line + "\n";
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) out += "    " + line + "\n";
  return out;
}

int main(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: qlnmsg <message file> [--headers]\n"
      "Lists a message base: its header, then each indexed message (--headers: no text).\n"
      "DOS names reach the host through QUILON_DRIVES. See qlnmsg(1).\n";
  if (int rc = qln::CliStandardOptions(argc, argv, "qlnmsg", kUsage); rc >= 0) return rc;
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--headers"))
    return qln::CliUsageError("qlnmsg", kUsage);
  bool withText = argc == 2;
  std::string err;
  const std::string start = qln::StartDirectory(&err);
  if (start.empty()) {
    std::fprintf(stderr, "qlnmsg: %s\n", err.c_str());
    return 1;
  }
  qln::DosFs fs(qln::DriveMap::FromEnvironment(start, &err), start);
  qln::MessageBase mb;
  if (!mb.Open(fs, argv[1], &err)) {
    std::fprintf(stderr, "qlnmsg: %s\n", err.c_str());
    qln::CliNoteUnsetDriveMap("qlnmsg", start);
    return 1;
  }
  const qln::BaseHeader& h = mb.Header();
  std::printf("High message %d  Low message %d  Active %d  Fourth counter %02X %02X %02X %02X\n", h.HighMessageNumber,
              h.LowMessageNumber, h.ActiveMessageCount, h.fourthCounter[0], h.fourthCounter[1], h.fourthCounter[2],
              h.fourthCounter[3]);
  int shown = 0;
  for (int32_t r = 1; r <= mb.LastRecord(); ++r) {
    int32_t block = mb.ReadIndexEntry(r);
    if (block == 0) continue;
    qln::MessageHeader m;
    if (!mb.ReadMessageHeader(block, &m)) {
      std::printf("#%d: header block %d lies outside the file\n", h.LowMessageNumber + r - 1, block);
      continue;
    }
    ++shown;
    std::printf("\n#%d  block %d  blocks %d  status '%c'  ref %d  %s %s%s%s\n", m.Number(), block, m.BlockCount(),
                m.Status(), m.ReferenceNumber(), m.Date().c_str(), m.Time().c_str(), m.Active() ? "" : "  (inactive)",
                m.Echoed() ? "  echo" : "");
    std::printf("  To:      %s\n  From:    %s\n  Subject: %s\n", qln::TrimRight(m.To()).c_str(),
                qln::TrimRight(m.From()).c_str(), qln::TrimRight(m.Subject()).c_str());
    if (m.Number() != h.LowMessageNumber + r - 1)
      std::printf("  (index record %d stands for message %d)\n", r, h.LowMessageNumber + r - 1);
    if (withText && m.BlockCount() > 0) std::fputs(ShowText(mb.ReadMessageText(block, m.BlockCount())).c_str(), stdout);
  }
  std::printf("\n%d message(s)\n", shown);
  return 0;
}
