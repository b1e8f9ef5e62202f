// importrules.cpp - the import's rules as one decision per packet header.
#include "door/upload/importrules.h"

#include "common/qwkheader.h"
#include "common/text.h"

namespace qln {

namespace {

constexpr int64_t kMaxBlocks = 255;  // the message base's one-byte block count

}  // namespace

// The fields the import uses, from the packet header codec.
ReplyHeader ParseReplyHeader(std::string_view block) {
  const QwkHeader q = QwkHeaderDecode(block);
  ReplyHeader h;
  h.Status = q.Status;
  h.ConferenceText = q.NumberValue();
  h.ConferenceField = q.NumberField;
  h.Date = q.Date;
  h.Time = q.Time;
  h.To = q.To;
  h.From = q.From;
  h.Subject = q.Subject;
  h.ReferenceNumber = q.ReferenceValue();
  h.Blocks = q.BlocksValue();
  h.HostConference = q.Conference;
  return h;
}

// DROP wins when both words occur.
ControlKind ControlMessageKind(std::string_view subject) {
  const std::string s = TrimRight(subject);
  if (Contains(s, "DROP")) return ControlKind::Drop;
  if (Contains(s, "ADD")) return ControlKind::Add;
  return ControlKind::None;
}

ControlKind ControlMessageOf(const ReplyHeader& h) {
  if (UpperCase(TrimRightBlankNul(h.To)) != kControlName) return ControlKind::None;
  return ControlMessageKind(h.Subject);
}

int ImportNamedConference(const ReplyHeader& h, bool host) {
  return host ? h.HostConference : int(int16_t(h.ConferenceText & 0xFFFF));
}

// Reply mode: a posting the caller's rights refuse is still read for its
// control words and still makes its conference current; everything that is
// out of range is skipped before that.
ImportDecision ImportDecide(const ReplyHeader& h, const ImportRights& rights, int addSecurity) {
  ImportDecision out;
  out.skip = SkipReason::NoSuchConference;
  int c = ImportNamedConference(h, rights.host);
  if (!rights.host && c > rights.conferenceCount - 1) {
    out.action = ImportAction::Stop;
    return out;
  }
  bool refused = false;
  if (!rights.host) {
    if (c < 0) return out;
    refused = addSecurity > rights.securityLevel || c > kMaxConferences || !(*rights.registered)[size_t(c)];
  } else {
    if (c > kMaxConferences || (*rights.hostToLocal)[size_t(c)] < 0) return out;
    c = (*rights.hostToLocal)[size_t(c)];
  }
  if (c + 1 > rights.conferenceCount || c > kMaxConferences || c < 0) return out;
  out.conference = c;
  out.control = ControlMessageOf(h);
  if (out.control != ControlKind::None) {
    out.skip = SkipReason::Control;
    out.controlApplies = out.control == ControlKind::Drop || (*rights.registered)[size_t(c)];
    return out;
  }
  out.enter = true;
  if (refused) {
    out.skip = SkipReason::NoAccess;
    return out;
  }
  out.skip = SkipReason::None;
  out.action = h.Blocks > kMaxBlocks ? ImportAction::TooLong : ImportAction::Store;
  return out;
}

}  // namespace qln
