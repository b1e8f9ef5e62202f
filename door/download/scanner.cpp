// scanner.cpp - the scan engine: one conference's message base walked into a packet.
#include "door/download/scanner.h"

#include <algorithm>

#include "door/download/packetwriter.h"

namespace qln {

namespace {

constexpr int kToOffset = 23;
constexpr int kFromOffset = 58;
constexpr int kFieldWidth = 25;

}  // namespace

bool PacketPrivateStatus(char status) { return std::string_view("*+~`%^!#$").find(status) != std::string_view::npos; }

MessageChoice SelectMessage(const SelectionRules& rules, MessageHeader& h) {
  std::string_view name = rules.callerName;
  auto field = [&h](size_t offset) {
    return std::string_view(reinterpret_cast<const char*>(h.raw.data()) + offset, kFieldWidth);
  };
  if (!rules.network && field(kToOffset).find("@USER@") != std::string_view::npos) {
    size_t n = std::min<size_t>(name.size(), kFieldWidth);
    std::copy(name.begin(), name.begin() + long(n), h.raw.begin() + kToOffset);
  }
  std::string_view to = field(kToOffset);
  bool named = name.find_first_not_of(' ') != std::string_view::npos;
  MessageChoice m;
  if (named && to.find(name) != std::string_view::npos) {
    m.take = m.personal = m.counted = true;
    return m;
  }
  if (rules.onlyToCaller) return m;
  if (to.substr(0, 3) == "ALL") {
    m.take = rules.includeAll;
  } else if (named && field(kFromOffset).find(name) != std::string_view::npos) {
    m.take = m.personal = rules.receiveOwn;
  } else {
    m.take = true;
  }
  // Private mail (and mail behind a password) goes only to its addressee or its writer.
  if (m.take && !m.personal && PacketPrivateStatus(h.Status())) m.take = false;
  return m;
}

ConferenceScanResult RunConferenceScan(MessageBase& base, const ConferenceScan& scan, const SelectionRules& rules,
                                       PacketWriter& writer, ScanObserver& observer) {
  ConferenceScanResult r;
  r.pointer = scan.pointer;
  if (!base.IsOpen()) return r;
  const BaseHeader& header = scan.header;
  const int32_t last = MessageBase::LastRecordOf(header);
  int32_t lastNumber = 0;  // of the last message taken
  bool completed = true;
  for (int32_t record = MessageBase::FirstRecordAfter(scan.pointer, header.LowMessageNumber); record <= last;
       ++record) {
    const int32_t block = base.ReadIndexEntry(record);
    if (block <= 0) continue;
    MessageHeader h;
    if (!base.ReadMessageHeader(block, &h) || h.BlockCount() == 0) {
      // Indexed but unreadable: its blocks run past the end of the file, or it has none.
      observer.Unreadable(scan.conference, record, block);
      continue;
    }
    const MessageChoice m = SelectMessage(rules, h);
    if (!m.take) continue;
    if (m.counted) ++r.personal;
    lastNumber = h.Number();
    ++r.exported;
    PacketMessage pm;
    pm.header = &h;
    pm.text = base.ViewMessageText(block, h.BlockCount());
    pm.tag = scan.tag;
    pm.conference = scan.conference;
    pm.personal = m.personal;
    writer.Add(pm);
    // The caller's keys are asked after every message, whatever else stops the walk.
    const bool written = observer.Written(writer);
    const bool full = r.exported >= scan.room;
    const bool asked = observer.StopAsked();
    if (!written || full || asked) {
      r.stopped = true;
      completed = false;
      break;
    }
  }
  // A walk cut at the last 16-bit index position did not reach the end of the
  // base: the pointer goes only as far as the last message exported.
  if (last < int64_t(header.HighMessageNumber) - header.LowMessageNumber + 1) completed = false;
  if (lastNumber > 0 && r.exported > 0) {
    r.pointer = completed ? header.HighMessageNumber : lastNumber;
    r.advanced = true;
  }
  return r;
}

}  // namespace qln
