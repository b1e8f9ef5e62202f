// usersfile.cpp - UsersFile, the conference bitmaps' codec, the mail flagger and the name index.
#include "door/bbsdata/usersfile.h"

#include <algorithm>

#include "common/text.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr int kOffSecurity = 107, kOffJoined = 193, kOffMail = 198, kOffScan = 203;

bool GetBit(const std::string& b, size_t offset, int k) {
  size_t at = offset + size_t(k / 8);
  return at < b.size() && (uint8_t(b[at]) >> (k % 8)) & 1;
}
void SetBit(std::string& b, size_t offset, int k, bool on) {
  size_t at = offset + size_t(k / 8);
  if (at >= b.size()) return;
  uint8_t v = uint8_t(b[at]);
  v = on ? uint8_t(v | (1u << (k % 8))) : uint8_t(v & ~(1u << (k % 8)));
  b[at] = char(v);
}

}  // namespace

// The extended record's layout follows the conference file's own N, even where
// the tables stop at 1024 conferences, so that no record is read or written
// across its neighbour's bytes (conference numbers are 16-bit: N is at most 65536).
ExtendedLayout UsersExtendedLayout(const UsersFileShape& shape) {
  ExtendedLayout l;
  l.e = std::max(0, std::clamp(shape.storedConferences, shape.conferences, 65536) - kRecordConferences);
  l.b = (l.e + 7) / 8;
  return l;
}

// The bitmaps into the tables, then the joining rule by the record's own level.
void UserFlagsDecode(const StoredUser& u, const UsersFileShape& shape, const UserFlagTables& t) {
  const int conferences = shape.conferences;
  if (conferences > kRecordConferences) {
    const ExtendedLayout l = UsersExtendedLayout(shape);
    for (int c = kRecordConferences; c < conferences; ++c) {
      const int k = c - kRecordConferences;
      t.Registered[c] = GetBit(u.extended, size_t(l.Joined()), k);
      t.ConferenceFlagged[c] = GetBit(u.extended, size_t(l.Scan()), k);
      t.MailWaiting[c] = GetBit(u.extended, size_t(l.Mail()), k);
    }
  }
  for (int c = 0; c < kRecordConferences; ++c) {
    t.Registered[c] = GetBit(u.record, kOffJoined, c);
    t.ConferenceFlagged[c] = GetBit(u.record, kOffScan, c);
    t.MailWaiting[c] = GetBit(u.record, kOffMail, c);
  }
  // Joining is decided by the level of the user whose record this is.
  const int level = u.record.size() > size_t(kOffSecurity) ? uint8_t(u.record[kOffSecurity]) : 0;
  for (int c = 0; c < conferences; ++c)
    if (!t.Registered[c] && shape.RequiredLevel(c) <= level && shape.OpenToAll(c)) t.Registered[c] = true;
  t.Registered[0] = true;
  t.ConferenceFlagged[0] = true;
  for (int c = 0; c < conferences; ++c)
    if (!t.Registered[c]) t.ConferenceFlagged[c] = false;
}

// The tables into the bitmaps of the record and the extended record.
void UserFlagsEncode(const UserFlagTables& t, const UsersFileShape& shape, StoredUser* u) {
  for (int c = 0; c < kRecordConferences; ++c) {
    SetBit(u->record, kOffJoined, c, t.Registered[c]);
    SetBit(u->record, kOffMail, c, t.MailWaiting[c]);
    SetBit(u->record, kOffScan, c, t.ConferenceFlagged[c]);
  }
  if (shape.conferences <= kRecordConferences) return;
  const ExtendedLayout l = UsersExtendedLayout(shape);
  for (int c = kRecordConferences; c < shape.conferences; ++c) {
    const int k = c - kRecordConferences;
    SetBit(u->extended, size_t(l.Joined()), k, t.Registered[c]);
    SetBit(u->extended, size_t(l.Mail()), k, t.MailWaiting[c]);
    SetBit(u->extended, size_t(l.Scan()), k, t.ConferenceFlagged[c]);
  }
}

// --- UsersFile ---------------------------------------------------------------

void UsersFile::Attach(const DosFs& fs, const std::string& bbsDir) {
  if (fs_ == &fs && dir_ == bbsDir) return;
  Close();
  fs_ = &fs;
  dir_ = bbsDir;
}

// Opens the users file once (a failed open is tried again next time).
bool UsersFile::OpenUsers() {
  return fs_ && (users_.IsOpen() || users_.Open(*fs_, dir_ + "\\users", DosOpenMode::ReadWrite));
}

bool UsersFile::Holds(int n) { return n >= 1 && OpenUsers() && users_.Length() >= int64_t(n) * kUserRecordLength; }

bool UsersFile::ReadRecord(int n, std::string* record) {
  // A record the file does not hold reads short: no look at its length first.
  if (n < 1 || !OpenUsers()) return false;
  // On a file system shared with other hosts this host's cached pages may
  // predate another node's write (a client keeps them while the length stays):
  // read from the server, or the caller's record written back at the end
  // would put another node's pointers back.
  users_.Refresh();
  record->assign(kUserRecordLength, '\0');
  return users_.ReadRecord(n, kUserRecordLength, record->data());
}

// The extended user file, opened once (read-write where allowed); for a write
// it is created when missing. Null when it cannot be opened.
DosFile* UsersFile::Extended(bool forWrite) {
  if (extended_.IsOpen() && (extendedWritable_ || !forWrite)) return &extended_;
  if (!fs_) return nullptr;
  const std::string name = dir_ + "\\qlextusr";
  extendedWritable_ = extended_.Open(*fs_, name, forWrite ? DosOpenMode::OpenAlways : DosOpenMode::ReadWrite);
  if (extendedWritable_) return &extended_;
  return !forWrite && extended_.Open(*fs_, name, DosOpenMode::Read) ? &extended_ : nullptr;
}

std::string UsersFile::ReadExtended(int n, const ExtendedLayout& l) {
  std::string rec(size_t(l.Length()), '\0');
  if (DosFile* f = Extended(false)) {
    f->Refresh();  // as ReadRecord
    f->ReadRecord(n, l.Length(), rec.data());
  }
  return rec;
}

bool UsersFile::Write(int n, const StoredUser& u, const ExtendedLayout* extended) {
  if (u.record.size() != size_t(kUserRecordLength) || !Holds(n)) return false;
  bool ok = true;
  if (extended) {
    DosFile* f = u.extended.size() == size_t(extended->Length()) ? Extended(true) : nullptr;
    ok = f && f->WriteRecord(n, extended->Length(), u.extended.data());
  }
  return users_.WriteRecord(n, kUserRecordLength, u.record.data()) && ok;
}

bool UsersFile::LockRecord(int n, int timeoutMs) {
  // A record the file does not hold is refused by the read under the lock.
  if (n < 1 || !OpenUsers() || !users_.LockRange(int64_t(n - 1) * kUserRecordLength, kUserRecordLength, timeoutMs))
    return false;
  extended_.Refresh();
  return true;
}

void UsersFile::UnlockRecord(int n) {
  extended_.Sync();
  users_.UnlockRange(int64_t(n - 1) * kUserRecordLength, kUserRecordLength);
}

void UsersFile::Close() {
  users_.Close();
  extended_.Close();
  extendedWritable_ = false;
}

// --- the mail flagger and the name index -------------------------------------

namespace {

// The read, the bit and the write back, under the record's lock.
bool UsersFileSetMailWaitingLocked(UsersFile& users, const UsersFileShape& shape, int n, int conference) {
  StoredUser u;
  if (!users.ReadRecord(n, &u.record)) return false;
  const bool extended = shape.conferences > kRecordConferences;
  const ExtendedLayout l = UsersExtendedLayout(shape);
  // Read once: the write puts back its pointers and bits as they were read.
  if (extended) u.extended = users.ReadExtended(n, l);
  ConfFlags registered{}, flagged{}, mail{};
  const UserFlagTables t{registered, flagged, mail};
  UserFlagsDecode(u, shape, t);
  mail[size_t(conference)] = true;
  const StoredUser read = u;
  UserFlagsEncode(t, shape, &u);
  // A record that comes out as it was read (the addressee's flag already
  // set) is not written again.
  if (u.record == read.record && u.extended == read.extended) return true;
  return users.Write(n, u, extended ? &l : nullptr);
}

}  // namespace

bool UsersFileSetMailWaiting(UsersFile& users, const UsersFileShape& shape, int n, int conference, int lockWaitMs) {
  if (conference < 0 || conference > kMaxConferences) return false;
  // Two nodes flagging one user at once would each write back the other's old bits.
  if (!users.LockRecord(n, lockWaitMs)) return false;
  const bool ok = UsersFileSetMailWaitingLocked(users, shape, n, conference);
  users.UnlockRecord(n);
  return ok;
}

int FindUserByName(const DosFs& fs, std::string_view indexDir, std::string_view name) {
  UserNameIndex index(fs, indexDir);
  return index.Find(name);
}

UserNameIndex::UserNameIndex(const DosFs& fs, std::string_view indexDir) : fs_(fs), dir_(indexDir) {
  if (!dir_.empty() && dir_.back() != '\\' && dir_.back() != '/') dir_ += '\\';
}

int UserNameIndex::Find(std::string_view name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return 0;
  const size_t letter = size_t(name[0] - 'A');
  if (!loaded_[letter]) {
    loaded_[letter] = true;
    // The letter's file whole, once: the first entry of a name with a record number counts.
    std::string bytes;
    if (DosFile::ReadWhole(fs_, dir_ + "PCBNDX." + name[0], &bytes)) {
      constexpr size_t kEntry = 27;
      for (size_t at = 0; at + kEntry <= bytes.size(); at += kEntry) {
        const int number = GetU16(bytes.data() + at);
        if (number > 0)
          names_[letter].emplace(TrimRightBlankNul(std::string_view(bytes).substr(at + 2, kEntry - 2)), number);
      }
    }
  }
  const auto it = names_[letter].find(std::string(name));
  return it == names_[letter].end() ? 0 : it->second;
}

}  // namespace qln
