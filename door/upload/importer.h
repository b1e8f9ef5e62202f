// importer.h - the import engine: a packet's replies into the message bases.
//
// RunImport walks a ReplyReader, decides each message by the import rules and
// stores it through a message sink, checking it against the duplicate store
// and flagging the addressee's mail. It reaches nothing else: the session's
// screens and logs come through the observer, which hears of every message:
// stored, duplicate, a control message, or not stored with the reason.
//
// Per message, the duplicate lookup, the append and the duplicate record
// happen under the store's lock, so two nodes never both store one text. A
// reply is appended only once room for its record is made in the store; a
// record that still fails is kept for the next lock, and the message is taken
// back out of its base while it is still the newest there. A message that
// already is its base's newest one but is missing from the store (an import
// stopped between the append and the record) is recorded and counted as a
// duplicate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/msgbase.h"
#include "door/upload/importrules.h"

namespace qln {

class ReplyReader;

// What the import needs of a conference record.
struct ImportConference {
  std::string name;  // 25 characters as stored
  std::string messageFile;
  int addSecurity = 0;
  bool echoed = false;
};

// Why a reply was not stored (each gets a listing line).
enum class NotStoredReason {
  TooLong,           // 256 blocks or more
  PastEnd,           // its block count runs past the end of the packet's file
  NoBlocks,          // its block count is 0, not a number or negative: the walk ends
  NoAccess,          // the caller may not post in its conference
  NoSuchConference,  // its conference is not this BBS's
  BaseFull,          // the base has no message number (or block number) left
  BaseUnavailable,   // the base cannot be opened for writing
  BaseBusy,          // another node kept the base locked
  DiskFull,          // no space left for it (or its duplicate record)
  FileLimit,         // a file would pass the file-size limit
  WriteFailed,       // another write failure
  StoreBusy,         // another node kept the duplicate store locked
  StoreFailed,       // the duplicate store cannot be read or written
};

// The message bases.
class ImportSink {
 public:
  virtual ~ImportSink() = default;
  virtual ImportConference Conference(int c) = 0;
  // Makes c's base the open one; false (why says so) when it cannot be opened for writing.
  virtual bool Enter(int c, std::string* why) = 0;
  // Rewrites the open base's header (the import leaves its conference).
  virtual bool Leave(std::string* why) = 0;
  // The open base's newest message is this one (an import stopped before its record).
  virtual bool LastMessageIs(const MessageHeader& h, std::string_view text) = 0;
  // Appends to the open base; false with the base's fault and why. With newest
  // given, nothing is appended when LastMessageIs would be true under the
  // base's lock: *newest is then set instead.
  virtual bool Append(MessageHeader* h, std::string_view text, int32_t* number, AppendFault* fault, int* error,
                      std::string* why, bool* newest = nullptr) = 0;
  // Takes the open base's newest message back (the one just appended as number); false when it cannot be.
  virtual bool TakeBack(int32_t number, std::string* why) = 0;
  virtual void Close() = 0;
};

// The duplicate store (QlnCrc.DAT).
class ImportDuplicates {
 public:
  virtual ~ImportDuplicates() = default;
  virtual void Prepare(const std::vector<uint32_t>& crcs) = 0;
  // The store's lock for one message's lookup, append and record; false when it cannot be had.
  virtual bool Lock() = 0;
  virtual void Unlock() = 0;
  // A message's steps are done: the lock may be kept a moment for the next
  // message's Lock (a store that keeps none just unlocks). Unlock lets a kept lock go.
  virtual void Hold() { Unlock(); }
  // False when the store cannot be read.
  virtual bool Contains(uint32_t crc, bool* found) = 0;
  // Room for the next record (under the lock); false when there is none.
  virtual bool Reserve() = 0;
  virtual bool Add(uint32_t crc) = 0;
  // A record of a stored message that could not be written: written at the next lock.
  virtual void Keep(uint32_t crc) = 0;
  // The store's file, and why the last step failed.
  virtual std::string Name() const = 0;
  virtual std::string LastError() const = 0;
  virtual int LastErrorNumber() const = 0;
  virtual int LastErrorLocation() const = 0;
};

// Sets an addressee's mail-waiting flag; true when the addressee has a record.
class ImportMailFlagger {
 public:
  virtual ~ImportMailFlagger() = default;
  // beforeWait runs before it waits for a record another program has locked.
  virtual bool Flag(const std::string& name, int conference, const std::function<void()>& beforeWait) = 0;
};

// What the session shows and logs as the import goes.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  virtual void Entered(int c, const ImportConference& conf) = 0;
  virtual void Stored(const ImportConference& conf, const ReplyHeader& h) = 0;
  virtual void Duplicate(const ImportConference& conf, const ReplyHeader& h) = 0;
  virtual void NotStored(const ImportConference& conf, const ReplyHeader& h, NotStoredReason why) = 0;
  // A stored message whose duplicate record could not be written (it is kept for the next lock).
  virtual void Unrecorded(const ImportConference& conf, const ReplyHeader& h) = 0;
  // A control message; applied is false for an ADD where the caller is not registered.
  virtual void Control(const ImportConference& conf, const ReplyHeader& h, ControlKind kind, bool applied) = 0;
  virtual void Unavailable(int conferenceCount) = 0;
  // The walk ended before the end of the file: notRead of the file's length bytes were not read.
  virtual void Stopped(int64_t notRead, int64_t length) = 0;
  // A file the import must write cannot be: which file, and why.
  virtual void Fault(const std::string& file, const std::string& why, int error, int location) = 0;
};

struct ImportResult {
  int32_t imported = 0;  // stored and recorded (or stored with the duplicate check off)
  int32_t duplicates = 0;
  int32_t notStored = 0;
  int32_t control = 0;     // control messages
  int32_t unrecorded = 0;  // stored, their records kept for the next lock
  int64_t notRead = 0;     // bytes of the file after the message the walk stopped at
  bool appended = false;   // at least one message reached a base
  bool mailWaitingUpdated = false;
};

struct ImportJob {
  ImportRights rights;
  std::string callerName;                   // the sender of a caller's replies
  std::string hubName;                      // replaces "SYSOP" in a hub's addressees
  ConfFlags* selection = nullptr;           // the working selection that ADD and DROP change
  ConfPointers* networkPointers = nullptr;  // host mode: advanced to each stored number
  ImportDuplicates* duplicates = nullptr;   // null: no duplicate check
  ImportMailFlagger* mail = nullptr;        // null: no mail-waiting update
  bool kludges = false;                     // a QWKE caller: his replies' kludge lines are read
};

// The walk from the reader's first message to its end.
ImportResult RunImport(ReplyReader& reader, ImportSink& sink, ImportObserver& observer, const ImportJob& job);

}  // namespace qln

namespace qln {

class ConferenceFile;
class DosFs;
struct DupStore;

// The sink over the BBS's own files: conference records from the conference
// file, each conference's MessageBase.
class ConferenceBaseSink : public ImportSink {
 public:
  ConferenceBaseSink(const DosFs& fs, ConferenceFile& conferences);
  ImportConference Conference(int c) override;
  bool Enter(int c, std::string* why) override;
  bool Leave(std::string* why) override;
  bool LastMessageIs(const MessageHeader& h, std::string_view text) override;
  bool Append(MessageHeader* h, std::string_view text, int32_t* number, AppendFault* fault, int* error,
              std::string* why, bool* newest = nullptr) override;
  bool TakeBack(int32_t number, std::string* why) override;
  void Close() override { base_.Close(); }
  MessageBase& Base() { return base_; }
  // How long an append waits for its base's lock (by default shorter than the store's wait, under which it runs).
  void SetLockWait(int ms) { lockWaitMs_ = ms; }

 private:
  const DosFs& fs_;
  ConferenceFile& conferences_;
  MessageBase base_;
  int lockWaitMs_;
  int32_t lastAppended_ = 0;                               // the number of this sink's last append to the open base
  std::vector<std::pair<int, ImportConference>> records_;  // read once each
};

// The duplicate store QlnCrc.DAT at a host path, kept open for the import.
class DupStoreDuplicates : public ImportDuplicates {
 public:
  // An empty hostPath: the store cannot be named (unnamed says why); every lock fails.
  DupStoreDuplicates(DupStore& store, std::string dosName, std::string hostPath, std::string unnamed = {})
      : st_(store), dosName_(std::move(dosName)), hostPath_(std::move(hostPath)), unnamed_(std::move(unnamed)) {}
  ~DupStoreDuplicates() override;
  void Prepare(const std::vector<uint32_t>& crcs) override;
  bool Lock() override;
  void Unlock() override;
  void Hold() override;
  bool Contains(uint32_t crc, bool* found) override;
  bool Reserve() override;
  bool Add(uint32_t crc) override;
  void Keep(uint32_t crc) override;
  std::string Name() const override { return dosName_; }
  std::string LastError() const override;
  int LastErrorNumber() const override;
  int LastErrorLocation() const override;
  // How long a lock waits for another node's (10 seconds).
  void SetLockWait(int ms) { lockWaitMs_ = ms; }

 private:
  DupStore& st_;
  std::string dosName_, hostPath_, unnamed_;
  int lockWaitMs_ = 10000;
};

}  // namespace qln
