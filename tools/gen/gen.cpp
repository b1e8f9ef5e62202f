// gen.cpp - GenerateBbs: writes a complete, reproducible BBS tree.
#include "tools/gen/gen.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "common/conffile.h"
#include "common/config.h"
#include "common/daynum.h"
#include "common/mbf.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "door/bbsdata/userrec.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

// The pointers lead into messages, in the order the messages were written. They hold only while
// this GenResult lives and messages does not grow.
std::vector<const GenMessage*> GenResult::In(int conference) const {
  std::vector<const GenMessage*> out;
  for (const auto& m : messages)
    if (m.conference == conference) out.push_back(&m);
  return out;
}

namespace {

constexpr char kLineEnd = char(0xE3);

// A reproducible random source (the standard distributions differ between libraries).
struct GenRandom {
  // The C++ standard fixes the output of mt19937, so a seed gives the same draws with each
  // library. The order of draws matters as much: one draw more or less changes what is generated
  // after it.
  std::mt19937 engine;
  explicit GenRandom(uint32_t seed) : engine(seed) {}
  // Gives 0 to n - 1. For n of 0 or less the result is 0 and no draw is used up.
  int Below(int n) { return n <= 0 ? 0 : int(engine() % uint32_t(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[size_t(Below(int(v.size())))];
  }
};

// The position is the conference number. Conferences() and Bases() compare some of these names to
// choose special cases, so renaming "Netmail Echo", "Sysop Lounge", "Games" or "Ham Radio" here
// drops its case without an error.
const std::vector<std::string> kConferenceNames = {
    "Main Board",    "General Chat", "Programming", "Sysop Lounge", "Netmail Echo",    "For Sale & Wanted",
    "Hardware Help", "Modem Talk",   "Games",       "Ham Radio",    "Science Fiction", "Offline Readers"};

const std::vector<std::string> kSubjects = {"Re: QWK packet sizes",    "Looking for a 14.4 modem",
                                            "Best offline reader?",    "Conference list question",
                                            "Door crashed last night", "Upload ratio",
                                            "ZMODEM resume",           "New files this week",
                                            "Meeting Saturday",        "Help with batch file",
                                            "Echo mail delays",        "Disk space on node 2",
                                            "Happy holidays",          "Turbo Pascal units",
                                            "Need a null modem cable", "Pointer reset",
                                            "Re: Reply packets",       "SysOp please read",
                                            "Bulletin 3 is outdated",  "For sale: 386 board"};

const std::vector<std::string> kLines = {"I tried the new door last night and it worked fine.",
                                         "Does anyone know how to get the packet under 100K?",
                                         "Thanks for the help with the config file!",
                                         "The sysop said the echo should catch up by Friday.",
                                         "My reader shows the conferences in the wrong order.",
                                         "Check the bulletin for the new dialling hours.",
                                         "I uploaded the fix to the file area.",
                                         "You can set the pointers from the configuration menu.",
                                         "Let me know if you still see duplicates.",
                                         "The 2400 line was busy all weekend.",
                                         "Remember to flag the conferences you want.",
                                         "I will bring the cables to the meeting.",
                                         "",
                                         "See you on the board!"};

// Users() gives these names records 3 to 7 in this order, and Bases() writes mail between them.
// Users() picks out ZED ZULU by name for the lower security level 10.
const std::vector<std::string> kOtherNames = {"MARY SMITH", "BOB JONES", "ALICE COOPER", "ZED ZULU", "KAREN WHITE"};

std::string Field(std::string_view s, size_t width) { return PadRight(s, width); }

// Builds the tree; every writer reports its failure through fail().
class BbsBuilder {
 public:
  BbsBuilder(const GenOptions& o, GenResult& r, DosFs& fs) : o_(o), r_(r), fs_(fs), rnd_(o.seed) {}

  // The steps share r_ and must run in this order. Conferences() fills the table that Bases()
  // completes with high numbers and caller pointers, and UserFiles() and DoorFiles() then store
  // values derived from these. The && chain stops at the first step that fails.
  bool Run() {
    Now();
    for (const char* d : {"C:\\PCB", "C:\\PCB\\NODE1", "C:\\PCB\\MSGS", "C:\\PCB\\BLT", "C:\\PCB\\DIR", "C:\\PCB\\GEN",
                          "C:\\QUILON", "C:\\QUILON\\WORK", "C:\\QWK", "C:\\REP"})
      if (!fs_.MakeDirs(d)) return Fail(std::string("cannot make ") + d);
    return Users() && Conferences() && Bases() && UserFiles() && TextRecords() && NodeFiles() && Lists() && DoorFiles();
  }

 private:
  bool Fail(const std::string& what) {
    if (r_.error.empty()) r_.error = what;
    return false;
  }
  bool Write(const std::string& name, std::string_view bytes) {
    return DosFile::WriteWhole(fs_, name, bytes) || Fail("cannot write " + name);
  }

  // The generation time and its day number.
  void Now() {
    now_ = o_.now;
    if (now_.year == 0) {
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      localtime_r(&t, &tm);
      now_ = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    today_ = DayNumberOf(now_.year, now_.month, now_.day);
  }
  // A day number as MM-DD-YY.
  static std::string ShortDate(int32_t day) {
    std::string d = DayNumberToDate(day);  // MM-DD-YYYY
    return d.substr(0, 6) + d.substr(8, 2);
  }

  // A user's record number is its place in r_.users plus one, and UserFiles() relies on that by
  // writing the records in list order.
  bool Users() {
    r_.callerName = TrimRight(UpperCase(o_.callerName));
    r_.users = {{1, "SYSOP", 110, true}, {2, r_.callerName, 20, true}};
    int rec = 3;
    for (const auto& n : kOtherNames) r_.users.push_back({rec++, n, n == "ZED ZULU" ? 10 : 20, true});
    r_.users.push_back({rec++, "1ST BASE", 20, false});  // a name that starts with a digit
    // Records 1 to 8 are fixed, so filling starts at 9: o_.users of 10 adds USER 9 and USER 10,
    // and a value up to 8 adds nobody.
    while (rec <= o_.users) {
      r_.users.push_back({rec, "USER " + std::to_string(rec), 20, true});
      ++rec;
    }
    r_.callerRecord = 2;
    r_.callerSecurity = 20;
    return true;
  }

  bool Conferences() {
    int n = std::max(1, o_.conferences);
    for (int c = 0; c < n; ++c) {
      GenConference g;
      g.number = c;
      g.name = c < int(kConferenceNames.size()) ? kConferenceNames[size_t(c)] : "Conference " + std::to_string(c);
      g.messageFile = c == 0 ? std::string("C:\\PCB\\MSGS\\MAIN") : "C:\\PCB\\MSGS\\CONF" + std::to_string(c);
      g.echoed = g.name == "Netmail Echo" || (c >= 12 && c % 5 == 0);
      g.joined = true;
      g.flagged = true;
      if (g.name == "Sysop Lounge") {
        g.requiredSecurity = 100;
        g.joined = false;
        g.flagged = true;
      }
      if (g.name == "Games") {
        g.requiredSecurity = 10;
        g.openToAll = 1;
        g.joined = false;
        g.flagged = true;
      }
      if (g.name == "Ham Radio") g.flagged = false;
      if (c == 0) g.openToAll = 1;
      if (c == 40) {
        g.joined = true;
        g.flagged = true;
      }                         // bit 0 of the extended bitmaps
      if (c == 2) g.low = 101;  // a base whose first hundred numbers were packed away
      // high = low - 1 is the form of an empty base: 0 when low is 1, and 100 for conference 2.
      // Bases() raises it with each message.
      g.high = g.low - 1;
      r_.conferences.push_back(g);
    }
    std::vector<ConferenceRecord> recs;
    std::string sec;
    for (const auto& g : r_.conferences) {
      ConferenceRecord rec;
      rec.MessageFile = g.messageFile;
      rec.Name = g.name;
      rec.EchoFlag = g.echoed;
      rec.AddSecurity = g.requiredSecurity;
      if (g.number == 0) {
        rec.DirListFile = "C:\\PCB\\DIR.LST";
        rec.UploadListFile = "C:\\PCB\\DIR\\UPLOADS";
        rec.UploadListSecurity = 10;
        rec.BulletinListFile = "C:\\PCB\\BLT.LST";
      }
      recs.push_back(rec);
      // Each conference takes four bytes, the required security and then the open flag, so
      // conference c starts at 4 * c. The bytes are appended first because pointers into sec are
      // valid only once it has grown.
      sec += std::string(2, '\0') + std::string(2, '\0');
      PutU16(&sec[sec.size() - 4], uint16_t(g.requiredSecurity));
      PutU16(&sec[sec.size() - 2], uint16_t(g.openToAll));
    }
    std::string err;
    if (!ConferenceFile::Write(fs_, "C:\\PCB\\NODE1\\qlconf.@@@", recs, &err)) return Fail(err);
    return Write("C:\\PCB\\NODE1\\qlconf.sec", sec);
  }

  // A message text of a few lines, with line ends of the BBS.
  std::string Text(bool withUserCode, bool longOne) {
    int lines = longOne ? 90 : 3 + rnd_.Below(10);
    std::string t;
    if (withUserCode) t += std::string("Hello @USER@,") + kLineEnd + kLineEnd;
    for (int i = 0; i < lines; ++i) t += rnd_.Pick(kLines) + kLineEnd;
    return t;
  }

  bool Bases() {
    const std::string caller = r_.callerName;
    for (auto& g : r_.conferences) {
      std::string err;
      if (!MessageBase::Create(fs_, g.messageFile, &err)) return Fail(err);
      if (g.low != 1) {
        // Numbers below low were packed away: high = low - 1 on an empty base.
        DosFile f;
        if (!f.Open(fs_, g.messageFile, DosOpenMode::ReadWrite)) return Fail("cannot open " + g.messageFile);
        uint8_t b[8];
        PutMbf(b, g.low - 1);
        PutMbf(b + 4, g.low);
        f.WriteAt(0, b, 8);
      }
      MessageBase mb;
      if (!mb.Open(fs_, g.messageFile, &err)) return Fail(err);
      int count = g.number < 12 || o_.evenBases ? o_.messages : std::max(2, o_.messages / 6);
      int32_t day0 = today_ - 40;
      for (int i = 0; i < count; ++i) {
        GenMessage m;
        m.conference = g.number;
        int kind = rnd_.Below(100);
        std::string other = rnd_.Pick(kOtherNames);
        if (kind < 15) {
          m.to = caller;
          m.from = other;
          m.toCaller = true;
        } else if (kind < 40) {
          m.to = "ALL";
          m.from = other;
          m.toAll = true;
        } else if (kind < 75) {
          m.to = rnd_.Pick(kOtherNames);
          m.from = other == m.to ? "SYSOP" : other;
        } else if (kind < 90) {
          m.to = other;
          m.from = caller;
          m.fromCaller = true;
        } else if (kind < 95) {
          m.to = caller;
          m.from = "SYSOP";
          m.toCaller = true;
        } else {
          m.to = "SYSOP";
          m.from = other;
          m.toSysop = true;
        }
        // Every status of the BBS's convention appears in each larger base.
        static const char kStatuses[] = {'*', '+', '~', '`', '%', '^', '!', '#', '$'};
        if (i < 9 && count >= 20)
          m.status = kStatuses[i];
        else if (rnd_.Chance(15))
          m.status = rnd_.Chance(50) ? '*' : '+';
        else
          m.status = rnd_.Chance(30) ? '-' : ' ';
        m.isPrivate = m.status == '*' || m.status == '+';
        if (i == 0 && count >= 20) {
          m.to = caller;
          m.toCaller = true;
          m.toAll = m.toSysop = false;
          m.from = "SYSOP";
          m.fromCaller = false;
        }
        if (i == 2 && count >= 20) {
          m.to = "SYSOP";
          m.toSysop = true;
          m.toCaller = m.toAll = false;
          m.from = other;
          m.fromCaller = false;
        }
        if (i == 1 && count >= 20) {
          m.to = "MARY SMITH";
          m.toCaller = m.toAll = m.toSysop = m.fromCaller = false;
          m.from = "BOB JONES";
        }
        m.subject = rnd_.Pick(kSubjects);
        m.echoed = g.echoed;
        bool userCode = rnd_.Chance(10) || (i == 2 && count >= 20);
        m.text = Text(userCode, i == 3 && count >= 20);
        int32_t day = day0 + (i * 40) / std::max(1, count);
        int minute = (i * 37) % 1440;
        std::string time = TwoDigits(minute / 60) + ":" + TwoDigits(minute % 60);
        int32_t ref = (i > 4 && rnd_.Chance(30)) ? g.high - rnd_.Below(4) : 0;
        if (ref < g.low) ref = 0;
        MessageHeader h = MessageHeader::Make(m.status, ref, ShortDate(day), time, m.to, m.from, m.subject, m.echoed);
        if (!mb.AppendMessage(&h, m.text, &m.number, &err)) return Fail(err);
        g.high = m.number;
        m.deleted = i >= 5 && rnd_.Chance(5);
        if (m.deleted && !MarkDeleted(mb, g, m.number)) return false;
        r_.messages.push_back(std::move(m));
      }
      mb.Close();
      // The caller's pointer: part of the base read, all of it, or above high.
      int32_t span = g.high - g.low + 1;
      g.callerPointer = g.low - 1 + span * 3 / 5;
      if (g.number == 1) g.callerPointer = 0;
      if (g.number == 5) g.callerPointer = g.high + 50;
      if (g.name == "Ham Radio") g.callerPointer = g.high;
      if (o_.allNew) g.callerPointer = 0;
    }
    return true;
  }

  // Kills a message as the BBS does: index entry negated, header marked inactive.
  bool MarkDeleted(MessageBase& mb, const GenConference& g, int32_t number) {
    // The block is looked up before the index entry is negated. Blocks count from 1 and the first
    // holds the base's own numbers, so a value below 2 cannot be a message.
    int32_t block = mb.FindMessage(number);
    DosFile msg, ndx;
    if (block < 2 || !msg.Open(fs_, g.messageFile, DosOpenMode::ReadWrite) ||
        !ndx.Open(fs_, g.messageFile + ".NDX", DosOpenMode::ReadWrite))
      return Fail("cannot delete a message in " + g.messageFile);
    uint8_t e[4];
    PutMbf(e, -block);
    uint8_t inactive = 0xE2;
    // Index entries are four bytes each, starting at the low number: message 105 of a base with
    // low 101 is at offset 16. The inactive mark goes to byte 120 of the message's header block.
    return (ndx.WriteAt(int64_t(number - g.low) * 4, e, 4) &&
            msg.WriteAt(int64_t(block - 1) * kBlockSize + 120, &inactive, 1)) ||
           Fail("cannot delete a message in " + g.messageFile);
  }

  // One 400-byte user record.
  std::string UserRecord(const GenUser& u) {
    std::string rec(kUserRecordLength, ' ');
    // replace() swaps v.size() characters for v, so the record keeps its length and the offsets
    // stay true as long as v ends inside the record.
    auto put = [&](size_t at, std::string_view v) { rec.replace(at, v.size(), v); };
    put(0, Field(u.name, 25));
    put(25, Field(u.record % 2 ? "SPRINGFIELD, OR" : "EUGENE, OR", 24));
    put(49, Field("SECRET", 12));
    put(61, Field("503-555-0100", 13));
    put(74, Field("503-555-01" + TwoDigits(u.record), 13));
    rec[98] = u.record == r_.callerRecord ? 'N' : 'Y';
    rec[99] = 'Z';
    rec[107] = char(u.security);
    std::string stats(25, '\0');
    // The last visit: three days before today_, at 20:15 given in seconds (72900).
    PutU16(&stats[0], uint16_t(int16_t(today_ - 3)));
    PutU32(&stats[2], 20 * 3600 + 15 * 60);
    std::memcpy(&stats[6], "YYNY", 4);
    stats[10] = 'Z';
    PutU16(&stats[11], 3);
    PutU16(&stats[13], 2);
    PutU16(&stats[15], 1);
    stats[17] = 'N';
    PutU16(&stats[18], 4);
    stats[20] = 'A';
    put(153, stats);
    PutU16(&rec[183], 12);
    // The record was filled with blanks, and a blank is 0x20, which would read as a set bit in
    // each byte of the bitmaps.
    for (int i = 193; i < 225; ++i) rec[size_t(i)] = '\0';
    for (int c = 0; c < 40; ++c) PutMbf(&rec[225 + 4 * size_t(c)], 0);
    // SYSOP gets the caller's flags and pointers, though it is joined to every conference. Other
    // users join where their security is enough, are flagged for the same conferences and keep
    // pointers of 0.
    bool caller = u.record == r_.callerRecord || u.record == 1;
    for (const auto& g : r_.conferences) {
      if (g.number >= 40) break;
      bool joined = u.record == 1 || (caller ? g.joined : g.requiredSecurity <= u.security);
      bool flagged = caller ? g.flagged : joined;
      // Conference 10 is bit 2 of byte 1: 0x04 at offset 194 for joined and at 204 for flagged.
      if (joined) rec[193 + size_t(g.number / 8)] |= char(1 << (g.number % 8));
      if (flagged) rec[203 + size_t(g.number / 8)] |= char(1 << (g.number % 8));
      if (caller) PutMbf(&rec[225 + 4 * size_t(g.number)], g.callerPointer);
    }
    return rec;
  }

  // The extended record of conferences 40 and above.
  std::string ExtendedRecord(const GenUser& u) {
    // Call this only with more than 40 conferences, or e is not positive. The record holds e
    // pointers and three bitmaps of b bytes: flagged, one left zero, joined. For 50 conferences e
    // is 10 and b is 2, which makes 46 bytes, with flagged at 40 and joined at 44. Unlike the main
    // record, flagged comes before joined.
    int e = int(r_.conferences.size()) - 40, b = (e + 7) / 8;
    std::string rec(4 * size_t(e) + 3 * size_t(b), '\0');
    bool caller = u.record == r_.callerRecord || u.record == 1;
    for (int k = 0; k < e; ++k) {
      const auto& g = r_.conferences[40 + size_t(k)];
      bool joined = u.record == 1 || (caller ? g.joined : g.requiredSecurity <= u.security);
      bool flagged = caller ? g.flagged : joined;
      if (caller) PutMbf(&rec[4 * size_t(k)], g.callerPointer);
      if (flagged) rec[4 * size_t(e) + size_t(k / 8)] |= char(1 << (k % 8));
      if (joined) rec[4 * size_t(e) + 2 * size_t(b) + size_t(k / 8)] |= char(1 << (k % 8));
    }
    return rec;
  }

  bool UserFiles() {
    std::string users, ext;
    for (const auto& u : r_.users) {
      users += UserRecord(u);
      // The extended file exists only above 40 conferences and has one record per user, in the
      // same order as the users file.
      if (r_.conferences.size() > 40) ext += ExtendedRecord(u);
    }
    if (!Write("C:\\PCB\\users", users)) return false;
    if (r_.conferences.size() > 40 && !Write("C:\\PCB\\qlextusr", ext)) return false;
    // All 26 index files are written, even with no entries. An entry is the two-byte record number
    // and the name in 25 characters, so 27 bytes, and entries follow record order, not the
    // alphabet.
    for (char l = 'A'; l <= 'Z'; ++l) {
      std::string ndx;
      for (const auto& u : r_.users) {
        if (!u.indexed || u.name[0] != l) continue;
        std::string e(2, '\0');
        PutU16(e.data(), uint16_t(u.record));
        ndx += e + Field(u.name, 25);
      }
      if (!Write(std::string("C:\\PCB\\PCBNDX.") + l, ndx)) return false;
    }
    return true;
  }

  bool TextRecords() {
    // Slot 0 is never written, so record n starts at (n - 1) * 80: record 19 is at 1440. A text
    // must stay within 80 characters.
    std::vector<std::string> t(200);
    for (size_t i = 1; i < t.size(); ++i) t[i] = "Text record " + std::to_string(i);
    // Lengths matter where the door erases the text again (19: 13, 20: 12, 178: 23 characters).
    t[19] = "(2 mins left)";
    t[20] = "(1 min left)";
    t[21] = "Sorry, your time limit has been exceeded!";
    t[27] = " is not available right now.";
    t[28] = "(Ctrl-K aborts)";
    t[29] = "Caller is paging you!  Press ESC to chat.";
    t[30] = " did not answer.  Please leave a comment instead.";
    t[31] = " is here.  Chat mode on (the sysop ends it with ESC).";
    t[35] = " Command?";
    t[75] = "Protocol (Enter) =";
    t[76] = "Select a protocol";
    t[178] = "Still there? Hit a key!";
    t[179] = "Idle time limit exceeded, @FIRST@.  Goodbye!";
    t[180] = "Idle Time Limit Exceeded - Logged Off";
    std::string bytes;
    for (size_t i = 1; i < t.size(); ++i) bytes += Field(t[i], 80);
    return Write("C:\\PCB\\quiltext", bytes);
  }

  bool NodeFiles() {
    // srconfig: two lines, seven items, 86 lines (the last the caller log), 40 lines (the index dir).
    std::string s = "Larkspur node configuration\r\nversion 1\r\n";
    s += "DEMO,1,NODE,0,1,0,COM1\r\n";
    for (int i = 1; i < 86; ++i) s += "0\r\n";
    s += "C:\\PCB\\NODE1\\CALLER\r\n";
    for (int i = 1; i < 40; ++i) s += "0\r\n";
    s += "C:\\PCB\\\r\n";
    if (!Write("C:\\PCB\\NODE1\\srconfig", s)) return false;

    // Protocols: lrzsz as a sysop writes it, all of kind 0 (the door adds the
    // packet's path when sending; when receiving, rz and rb get no name and rx
    // the bare name, all running in the work directory).
    std::string p = " 3\r\n";
    p += "Z  0Zmodem (lrzsz)\r\nsz -b\r\nrz -b\r\n";
    p += "Y  0Ymodem batch (lrzsz)\r\nsb\r\nrb\r\n";
    p += "X  0Xmodem-1K (lrzsz)\r\nsx -k\r\nrx\r\n";
    if (!Write("C:\\PCB\\PCBPROT.DAT", p)) return false;

    // The caller log: 64-byte lines.
    std::string log;
    auto line = [&](std::string_view v) { log += Field(v, 62) + "\r\n"; };
    line("**************************************************************");
    line(ShortDate(today_) + " (" + TwoDigits(now_.hour) + ":" + TwoDigits(now_.minute) + ") " + r_.callerName +
         " (SPRINGFIELD, OR)");
    line("      Opened Door 1 (QUILON)");
    if (!Write("C:\\PCB\\NODE1\\CALLER", log)) return false;

    // PCBOARD.SYS for the caller.
    std::string sys(131, ' ');
    auto put = [&](size_t at, std::string_view v) { sys.replace(at, v.size(), v); };
    put(0, "-1 0-1 0 ");
    put(9, "-1");
    sys[11] = 'Y';
    sys[12] = 'A';
    put(13, o_.remoteCaller ? "38400" : "Local");
    put(18, o_.remoteCaller ? "9600 " : "Local");
    PutU16(&sys[23], uint16_t(r_.callerRecord));
    std::string first = r_.callerName.substr(0, r_.callerName.find(' '));
    put(25, Field(first, 15));
    put(40, Field("SECRET", 12));
    int logonMinute = now_.hour * 60 + now_.minute;
    PutU16(&sys[52], uint16_t(logonMinute));
    // ~5 is -6, which is stored as 65530; inverting the bits again gives 5.
    PutU16(&sys[54], uint16_t(int16_t(~5)));  // five minutes used before
    put(56, TwoDigits(now_.hour) + ":" + TwoDigits(now_.minute));
    PutU16(&sys[61], 60);
    PutU16(&sys[63], 1024);
    sys[65] = 0;
    PutU16(&sys[76], 0);
    PutU16(&sys[78], 0);
    put(80, "    ");
    put(84, Field(r_.callerName, 25));
    PutU16(&sys[109], 55);
    sys[111] = 1;
    put(112, "00:00");
    put(117, " 0");
    put(119, " 0");
    PutMbf(&sys[121], 0);
    sys[125] = o_.remoteCaller ? '1' : '0';
    sys[126] = ' ';
    sys[127] = ' ';
    sys[128] = 1;
    return Write("C:\\PCB\\NODE1\\PCBOARD.SYS", sys);
  }

  bool Lists() {
    // Bulletins with colour codes, and their list.
    std::string list;
    const char* topics[] = {"Welcome to the Quilon Demo BBS", "Dialling hours and nodes", "New offline mail door"};
    for (int i = 1; i <= 3; ++i) {
      std::string name = "C:\\PCB\\BLT\\BLT" + std::to_string(i);
      std::string b = "@X0E" + std::string(topics[i - 1]) + "@X07\r\n\r\n";
      b += "@X0BThis is bulletin " + std::to_string(i) + ".@X07  Read it, then flag your conferences.\r\n";
      if (!Write(name, b)) return false;
      list += Field(name, 30);
      r_.bulletins.push_back(name);
    }
    if (!Write("C:\\PCB\\BLT.LST", list)) return false;

    // File listings: the date MM-DD-YY in columns 24 to 31.
    auto entry = [&](std::string_view file, int size, int32_t day, std::string_view desc) {
      // The widths 12 and 10 and one space make 23 characters, which puts the date in column 24.
      std::string l = Field(file, 12);
      l += RightAlign(std::to_string(size), 10) + " " + ShortDate(day) + "  " + std::string(desc) + "\r\n";
      return l;
    };
    auto listing = [&](int seed) {
      std::string t = "Files in this area (updated " + ShortDate(today_) + ")\r\n";
      const char* files[] = {"QWKRDR12.ZIP", "MODEMDOC.ZIP", "PKZ204G.EXE", "LRZSZ.ZIP", "NODELIST.ARC", "TPUTIL.ZIP"};
      for (int i = 0; i < 6; ++i) {
        // Odd entries are recent and even ones old: listing(1) has files 3, 5 and 7 days old
        // beside files 31, 51 and 71 days old.
        int32_t day = today_ - (i % 2 ? 1 + i : 30 + 10 * i) - seed;
        t += entry(files[i], 10000 + 7919 * (i + seed), day, "A useful file | version " + std::to_string(i + 1));
        if (i % 3 == 0) t += "                                 | second description line\r\n";
      }
      return t;
    };
    std::string dirs;
    const char* descs[] = {"General Utilities", "Communications", "Sysop Only Files"};
    for (int i = 1; i <= 3; ++i) {
      std::string name = "C:\\PCB\\DIR\\DIR" + std::to_string(i);
      if (!Write(name, listing(i))) return false;
      // A record is 30 + 30 + 35 characters and one security byte, 96 in all. The third area asks
      // for 100, above the caller's 20.
      std::string e = Field(name, 30) + std::string(30, ' ') + Field(descs[i - 1], 35);
      e += char(i == 3 ? 100 : 0);
      dirs += e;
    }
    if (!Write("C:\\PCB\\DIR\\UPLOADS", listing(0))) return false;
    if (!Write("C:\\PCB\\DIR.LST", dirs)) return false;

    // HELLO, NEWS and GOODBYE with colour codes.
    return Write("C:\\PCB\\GEN\\HELLO", "@X0FWelcome to @X0EThe Quilon Demo BBS@X0F!@X07\r\n") &&
           Write("C:\\PCB\\GEN\\NEWS", "@X0ANews:@X07 the QWK door is now on every node.\r\n") &&
           Write("C:\\PCB\\GEN\\GOODBYE", "@X0CThanks for calling!@X07  Come back soon.\r\n");
  }

  bool DoorFiles() {
    DoorConfig cfg;
    cfg.BbsNetId = "DEMOBBS";
    cfg.BbsLocation = "Springfield, OR";
    cfg.BbsPhone = "503-555-0142";
    cfg.BbsName = "The Quilon Demo BBS";
    cfg.SysopName = "Sam Sysop";
    cfg.NodeDir = r_.nodeDir;
    cfg.BbsDir = r_.bbsDir;
    cfg.WorkDir = r_.workDir;
    cfg.SwapOnShell = "N";
    cfg.NewFilesScan = "Y";
    cfg.ProtocolDataFile = "C:\\PCB\\PCBPROT.DAT";
    cfg.UpdateMailWaiting = "Y";
    cfg.HelloFile = "C:\\PCB\\GEN\\HELLO";
    cfg.NewsFile = "C:\\PCB\\GEN\\NEWS";
    cfg.GoodbyeFile = "C:\\PCB\\GEN\\GOODBYE";
    cfg.NodeNumber = "1";
    cfg.MaxMessages300 = "50";
    cfg.MaxMessages1200 = "100";
    cfg.MaxMessages2400 = "200";
    cfg.MaxMessages4800 = "300";
    cfg.MaxMessages9600 = "500";
    cfg.MaxMessages12000 = "1000";
    cfg.archivers = {{"ZIP / UNZIP (Info-ZIP)", "unzip -o -j -qq", "zip -j -q"}};
    cfg.RepDir = r_.repDir;
    cfg.QwkDir = r_.qwkDir;
    cfg.SysopTagline = "The Quilon Demo BBS - Springfield, OR";
    cfg.HubTagline = "";
    cfg.SerialPortBase = "&H3F8";
    cfg.SerialPortIrq = "4";
    cfg.CrcDupCheck = "Y";
    std::array<int, 1024> translation;
    // -1 marks a conference that is not exchanged. The table goes to FormatConfig() without
    // network mode too, with -1 throughout.
    translation.fill(-1);
    if (o_.network) {
      // Conferences 0 to 4 are exchanged with the hub, which numbers them from 10 on (0 stays 0).
      r_.networkNetId = cfg.NetworkNetId = "HUBNET";
      cfg.HubName = "Harry Hub";
      cfg.HubTagline = "Hub of the demo network";
      std::string ptr;
      for (const auto& g : r_.conferences) {
        if (g.number < 5) {
          int host = g.number == 0 ? 0 : g.number + 10;
          translation[size_t(g.number)] = host;
          r_.translation.emplace_back(g.number, host);
        }
        // Each conference gets a pointer, not only the exchanged ones, halfway through its base:
        // numbers 1 to 30 give 15, and 101 to 130 give 115.
        int32_t p = g.low - 1 + (g.high - g.low + 1) / 2;
        r_.networkPointers.push_back(p);
        ptr += U32Bytes(uint32_t(p));
      }
      if (!Write(r_.homeDos + "\\HUBNET.PTR", ptr)) return false;
    }
    if (!Write(r_.configDos, FormatConfig(cfg, translation, int(r_.conferences.size())))) return false;
    // The door's own menu and help files, when the source tree has them.
    if (!o_.dataDir.empty()) {
      for (const char* f : {"quilon.men", "quilong.men", "quilon.hlp"}) {
        std::string bytes;
        std::string host = o_.dataDir + "/" + f;
        // A file that cannot be read is skipped; only a failed write stops the build.
        if (DosFile::ReadWhole(fs_, host, &bytes) && !Write(r_.homeDos + "\\" + f, bytes)) return false;
      }
    }
    return true;
  }

  const GenOptions& o_;
  GenResult& r_;
  DosFs& fs_;
  GenRandom rnd_;
  DateTime now_;
  int32_t today_ = 0;
};

}  // namespace

// ok tells success and error the reason for a failure. When a step of Run() fails, the lists hold
// what was reached and the host paths are still set; when the host directory cannot be made, they
// stay empty.
GenResult GenerateBbs(const GenOptions& options) {
  GenResult r;
  std::error_code ec;
  std::filesystem::create_directories(options.dir + "/c", ec);
  if (ec) {
    r.error = "cannot make " + options.dir + "/c: " + ec.message();
    return r;
  }
  r.root = std::filesystem::absolute(options.dir).lexically_normal().string();
  // A directory given as "out/" still ends in a slash after normalizing; without this step the
  // drive's host path would end in "out//c".
  if (!r.root.empty() && r.root.back() == '/') r.root.pop_back();
  r.cHost = r.root + "/c";
  r.drives = "C=" + r.cHost;
  std::string err;
  // The map is parsed from the same string that r.drives hands back, so a door started with that
  // value sees the same drive C:.
  DosFs fs(DriveMap::Parse(r.drives.c_str(), r.cHost, &err), r.cHost);
  BbsBuilder b(options, r, fs);
  r.ok = b.Run();
  r.homeHost = fs.Resolve(r.homeDos).hostPath;
  r.configHost = fs.Resolve(r.configDos).hostPath;
  return r;
}

}  // namespace qln
