// upload_fixture.h - UploadBbs: a small BBS on drive C: of a scratch directory
// for the upload's tests and benchmarks, and the reply-packet builder.
//
// The door harness's fakes, conferences 0..N-1 with message bases
// C:\MSGS\CONFn (conference file C:\NODE\QLCONF.@@@), the door's home C:\DOOR
// (QlnCrc.DAT), the work directory C:\WORK, and a caller who is registered in
// every conference. Drive C: can be a small disk of its own (SmallDisk).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/conffile.h"
#include "common/msgbase.h"
#include "common/qwkheader.h"
#include "common/text.h"
#include "door/door.h"
#include "door/support/harness.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "support/smalldisk.h"

namespace qln::test {

// One message of a reply packet as an offline reader writes it.
struct RepMessage {
  std::string conference = "1";  // the number field, as text (reply packets)
  int hostConference = 0;        // bytes 123-124 (hub packets)
  char status = ' ';
  std::string date = "12-22-26", time = "14:05";
  std::string to = "ALL", from = "SOMEONE ELSE", subject = "Hello";
  std::string reference;              // text of the reference field
  std::string text = "Hello there.";  // lines separated by 0xE3
  std::string blocks;                 // the block-count text; empty = the right count
};

// The message text as blocks: 0xE3 line end, blank fill to 128.
inline std::string RepText(const std::string& text) {
  std::string t = text.empty() ? std::string() : text + "\xE3";
  t.resize((t.size() + 127) / 128 * 128, ' ');
  return t;
}

// Header block and text blocks of one message.
inline std::string RepMessageBytes(const RepMessage& m) {
  const std::string text = RepText(m.text);
  QwkHeader q;
  q.Status = m.status;
  q.NumberField = m.conference;
  q.Date = m.date;
  q.Time = m.time;
  q.To = m.to;
  q.From = m.from;
  q.Subject = m.subject;
  q.ReferenceField = m.reference;
  q.BlocksField = m.blocks.empty() ? PlainNumber(int64_t(text.size() / 128 + 1)) : m.blocks;
  q.Conference = uint16_t(m.hostConference);
  return QwkHeaderEncode(q) + text;
}

// A whole message file: block 1 naming the packet, then the messages.
inline std::string RepPacket(const std::string& firstBlock, const std::vector<RepMessage>& msgs) {
  std::string out = PadRight(firstBlock, 128);
  for (const RepMessage& m : msgs) out += RepMessageBytes(m);
  return out;
}

struct UploadBbs {
  DoorHarness h;
  Door& d;
  std::string root;  // host directory of drive C:
  DosFs* fs;
  int conferences = 0;
  std::unique_ptr<SmallDisk> disk;  // unmounted before the harness removes its directory

  // disk: the size of a small file system of its own for drive C: (empty: none);
  // disk->Skipped() says why it could not be had.
  explicit UploadBbs(int n = 4, bool remote = true, const std::string& diskSize = "")
      : h(remote), d(h.d), root(h.dir.path), fs(h.fs.get()), conferences(n) {
    if (!diskSize.empty()) disk = std::make_unique<SmallDisk>(diskSize, root);
    for (const char* dir : {"NODE", "MSGS", "DOOR", "WORK", "REP"})
      std::filesystem::create_directories(root + "/" + dir);
    std::vector<ConferenceRecord> recs(static_cast<size_t>(n), ConferenceRecord{});
    std::string error;
    for (int c = 0; c < n; ++c) {
      recs[size_t(c)].MessageFile = "C:\\MSGS\\CONF" + PlainNumber(c);
      recs[size_t(c)].Name = "Conference " + PlainNumber(c);
      MessageBase::Create(*fs, recs[size_t(c)].MessageFile, &error);
    }
    if (n > 2) recs[2].EchoFlag = 1;      // conference 2 is echoed
    if (n > 3) recs[3].AddSecurity = 50;  // conference 3 needs level 50 to post
    ConferenceFile::Write(*fs, "C:\\NODE\\QLCONF.@@@", recs, &error);

    d.cfg.RepDir = "C:\\REP";
    d.cfg.HubName = "HUB SYSOP";
    d.s.PacketName = "DEMO";
    d.s.RepName = "DEMO.REP";
    d.s.QwkName = "DEMO.QWK";
    d.s.RepPath = "C:\\WORK\\DEMO.REP";
    d.s.QwkPath = "C:\\WORK\\DEMO.QWK";
    d.s.CallerName = PadRight("JOHN CALLER", 25);
    d.s.SecurityLevel = 20;
    d.s.CrcDupCheck = -1;
    d.s.HostToLocal.fill(-1);
    d.s.LocalToHost.fill(-1);
    d.bbs.conferenceFile.Open(*fs, "C:\\NODE\\QLCONF.@@@");
    d.bbs.ConferenceCount = int16_t(d.bbs.conferenceFile.Count());
    for (int c = 0; c < n; ++c) d.t.Registered[size_t(c)] = true;
    d.ul.WorkingFlagged = d.t.ConferenceFlagged;
  }
  ~UploadBbs() { d.bbs.conferenceFile.Close(); }

  std::string Host(const std::string& rel) const { return root + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Host(rel), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The caller's reply packet's message file, unpacked in the work directory.
  void PutReply(const std::vector<RepMessage>& msgs, const std::string& firstBlock = "DEMO") const {
    Put("WORK/DEMO.MSG", RepPacket(firstBlock, msgs));
  }

  // The messages stored in conference c, in stored order (header, text).
  std::vector<std::pair<MessageHeader, std::string>> Messages(int c) const {
    std::vector<std::pair<MessageHeader, std::string>> out;
    const std::string file = Get("MSGS/CONF" + PlainNumber(c));
    for (size_t pos = 128; pos + 128 <= file.size();) {
      MessageHeader h;
      std::copy(file.begin() + long(pos), file.begin() + long(pos + 128), h.raw.begin());
      const size_t textLength = size_t(h.BlockCount() - 1) * 128;
      out.push_back({h, file.substr(pos + 128, textLength)});
      pos += 128 + textLength;
    }
    return out;
  }
  BaseHeader Base(int c) const {
    BaseHeader b;
    std::string error;
    MessageBase::ReadBaseHeader(*fs, "C:\\MSGS\\CONF" + PlainNumber(c), &b, &error);
    return b;
  }
};

}  // namespace qln::test
