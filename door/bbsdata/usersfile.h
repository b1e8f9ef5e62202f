// usersfile.h - the BBS users file and extended user file as records of their own.
//
// The conference bitmaps of a 400-byte user record (joined, mail waiting and
// scan for conferences 0 to 39) and of its extended record (the read pointers,
// then the same bitmaps, of conferences 40 and above) decoded into flag tables
// and encoded back; the two files, each opened once and kept open; and the
// mail flagger, which sets one user's mail-waiting bit through a record of its
// own. Nothing here knows the session: the caller's load and save
// (door/bbsdata/userrec) and the import's mail flagger both build on it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "door/session/session.h"
#include "platform/dosfile.h"

namespace qln {

class DosFs;

constexpr int kUserRecordLength = 400;
constexpr int kRecordConferences = 40;  // conferences kept in the 400-byte record

// What the bitmaps are read by: the BBS's conference configuration.
struct UsersFileShape {
  int conferences = 0;                           // N as the tables hold it (0..1024): the conferences decoded
  int storedConferences = 0;                     // the conference file's own N: the extended record's length
  std::span<const int16_t> requiredSecurity;     // per conference; a missing entry is level 0
  const std::vector<bool>* openToAll = nullptr;  // per conference; a missing entry is not open

  // Conference c's security pair.
  int RequiredLevel(int c) const { return size_t(c) < requiredSecurity.size() ? requiredSecurity[size_t(c)] : 0; }
  bool OpenToAll(int c) const { return openToAll && size_t(c) < openToAll->size() && (*openToAll)[size_t(c)]; }
};

// The layout of an extended user record.
struct ExtendedLayout {
  int e = 0, b = 0;  // conferences past the 40, bytes of one bitmap
  int Length() const { return 4 * e + 3 * b; }
  int Scan() const { return 4 * e; }
  int Mail() const { return 4 * e + b; }
  int Joined() const { return 4 * e + 2 * b; }
};
ExtendedLayout UsersExtendedLayout(const UsersFileShape& shape);

// One user's stored bytes: the record and, when the BBS has more than 40
// conferences, the extended record of the same number.
struct StoredUser {
  std::string record;    // kUserRecordLength bytes
  std::string extended;  // the extended layout's length; unused for 40 conferences or fewer
};

// The three flag tables a user's bitmaps decode to (the caller's own, or a record of their own).
struct UserFlagTables {
  ConfFlags& Registered;
  ConfFlags& ConferenceFlagged;
  ConfFlags& MailWaiting;
};

// Decodes the bitmaps of conferences 0 to N - 1 (and always 0 to 39), then the
// joining rule by the user's own security level: an open conference the level
// allows is joined, conference 0 is joined and flagged, and an unjoined
// conference is never flagged. Entries past those conferences are left alone.
void UserFlagsDecode(const StoredUser& u, const UsersFileShape& shape, const UserFlagTables& t);
// Encodes the same conferences' bitmaps back; every other byte stays as it is.
void UserFlagsEncode(const UserFlagTables& t, const UsersFileShape& shape, StoredUser* u);

// The users file "users" and the extended user file "qlextusr" of one BBS
// directory, each opened once: the users file read-write, the extended file
// read-write where allowed (created for the first write), else read-only.
class UsersFile {
 public:
  // The files of bbsDir (a DOS path) through fs; another directory closes the open ones.
  void Attach(const DosFs& fs, const std::string& bbsDir);
  // Record n (from 1) lies wholly inside the users file.
  bool Holds(int n);
  // Record n, when the file holds it.
  bool ReadRecord(int n, std::string* record);
  // Extended record n (NUL-filled where the file is short or missing).
  std::string ReadExtended(int n, const ExtendedLayout& l);
  // Writes u's extended record first when a layout is given, then its record;
  // nothing when the file does not hold record n. False when a write fails
  // (the record is written even when the extended record could not be).
  bool Write(int n, const StoredUser& u, const ExtendedLayout* extended);
  // Locks record n's bytes in the users file for a read and write back by
  // this node alone (another node flagging the same user waits), waiting at
  // most timeoutMs; the files are read from the server on a shared file system.
  bool LockRecord(int n, int timeoutMs);
  // Syncs both files (on a shared file system) and releases the lock.
  void UnlockRecord(int n);
  // Closes both files; the next use opens them again.
  void Close();

 private:
  bool OpenUsers();
  DosFile* Extended(bool forWrite);
  const DosFs* fs_ = nullptr;
  std::string dir_;
  DosFile users_;
  DosFile extended_;
  bool extendedWritable_ = false;
};

// Sets conference c's mail-waiting bit in user n's record through a record of
// its own: read, decoded, the bit set, encoded and written back (the load's
// joining rule applied to it, the stored pointers kept), under the record's
// lock (waited for at most lockWaitMs). False when the user has no record, its
// lock cannot be had or it cannot be written.
bool UsersFileSetMailWaiting(UsersFile& users, const UsersFileShape& shape, int n, int conference,
                             int lockWaitMs = 10000);

// Searches the name index PCBNDX.<first letter> in indexDir for the exact name:
// the record number, or 0 when not found.
int FindUserByName(const DosFs& fs, std::string_view indexDir, std::string_view name);

// The name index for many lookups (an import's addressees): each letter's
// file read whole when a name of that letter is first asked for, and kept
// for the object's life, which sees the index as it stood then.
class UserNameIndex {
 public:
  UserNameIndex(const DosFs& fs, std::string_view indexDir);
  // As FindUserByName.
  int Find(std::string_view name);

 private:
  const DosFs& fs_;
  std::string dir_;
  std::array<bool, 26> loaded_{};
  std::array<std::unordered_map<std::string, int>, 26> names_;
};

}  // namespace qln
