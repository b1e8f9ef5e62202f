// rebuild.cpp - CrcRebuild: the walk of the message bases and the new QlnCrc.DAT.
#include "crcmaint/rebuild.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/conffile.h"
#include "common/crc32.h"
#include "common/dupstorelock.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/replace.h"

namespace qln {

namespace {

constexpr int64_t kReadAhead = 1 << 20;  // bytes read from a message file at a time
constexpr unsigned kMaxWorkers = 4;      // message files checksummed at once

// Sequential reads through one large buffer, kept for the whole run.
struct CrcReader {
  DosFile* file = nullptr;
  int64_t length = 0;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(size_t(kReadAhead));
  int64_t bufStart = 0, bufLength = 0;

  // Reads f from now on.
  void Start(DosFile* f) {
    file = f;
    length = f->Length();
    bufStart = bufLength = 0;
  }
  // The bytes at offset..offset+len that exist (short at the end of the file); len <= kReadAhead.
  std::string_view Get(int64_t offset, int64_t len) {
    len = std::max<int64_t>(0, std::min(len, length - offset));
    if (offset < bufStart || offset + len > bufStart + bufLength) {
      bufStart = offset;
      bufLength = std::max<int64_t>(0, file->ReadAt(offset, buf.get(), kReadAhead));
      len = std::min(len, bufLength);
    }
    return std::string_view(buf.get() + (offset - bufStart), size_t(len));
  }
};

// A message that begins with a capital letter.
std::string CrcSentence(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
  return s;
}

constexpr size_t kUnreadShown = 5;  // unread message files named in the warning

// Fails the run with a message on the error stream.
int CrcRebuildFail(CrcRebuild* run, std::string message) {
  run->error = std::move(message);
  if (run->warn) run->warn(run->error);
  return 1;
}

// Every message of one file: header, block count at offset 9, the text after it.
// hostPath is the resolved name; an empty one contributes nothing. False when
// the file cannot be opened.
bool CrcWalkHostFile(CrcReader& reader, const std::string& hostPath, std::string* values) {
  if (hostPath.empty()) return true;
  DosFile f;
  if (!f.OpenHost(hostPath, DosOpenMode::Read)) return false;
  reader.Start(&f);
  int64_t offset = kBlockSize;
  while (offset < reader.length) {
    const std::string_view header = reader.Get(offset, kBlockSize);
    if (int64_t(header.size()) < kBlockSize) break;  // a torn header holds no message
    const int blocks = uint8_t(header[9]);
    if (blocks == 0) break;  // not a valid header: the walk ends
    const int64_t textLength = int64_t(blocks - 1) * kBlockSize;
    const std::string_view text = reader.Get(offset + kBlockSize, textLength);
    if (int64_t(text.size()) < textLength) {
      // Text past the end: the bytes that exist, then blanks to the stated length.
      std::string padded(text);
      padded.resize(size_t(textLength), ' ');
      values->append(U32Bytes(Crc32(padded)));
      break;
    }
    values->append(U32Bytes(Crc32(text)));
    offset += kBlockSize + textLength;
  }
  return true;
}

// The host path of a conference's message file, or "" when it is unnamed, missing or a directory.
std::string CrcHostPath(const DosFs& fs, std::string_view messageFile) {
  if (messageFile.empty() || !fs.Exists(messageFile) || fs.IsDirectory(messageFile)) return "";
  const DosResolved r = fs.Resolve(messageFile);
  return r.ok ? r.hostPath : "";
}

// The processors this process may run on (a pinned run gets no more threads than it has cores).
size_t CrcCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return size_t(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The values of every file, each into its own slot, by a few threads that take the
// next file in turn (the checksum, not the reading, is the limit of one core).
// shown(i) runs on the calling thread for each file in order once its values are in.
struct CrcWalkAll {
  const std::vector<std::string>& hostPaths;
  std::vector<std::string> values;
  std::vector<char> done;
  std::vector<char> unopened;  // a file that could not be opened
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;

  explicit CrcWalkAll(const std::vector<std::string>& paths)
      : hostPaths(paths), values(paths.size()), done(paths.size(), 0), unopened(paths.size(), 0) {}

  // One worker: files in turn until none is left.
  void Work() {
    CrcReader reader;
    for (size_t i; (i = next.fetch_add(1)) < hostPaths.size();) {
      const bool opened = CrcWalkHostFile(reader, hostPaths[i], &values[i]);
      std::lock_guard<std::mutex> lock(mutex);
      unopened[i] = !opened;
      done[i] = 1;
      finished.notify_all();
    }
  }

  // The whole walk; shown(i) for each file in order.
  template <class Shown>
  void Run(Shown shown) {
    const size_t cores = CrcCores();
    const size_t workers = std::min<size_t>({kMaxWorkers, cores, hostPaths.size()});
    // One core: the calling thread walks; more: a worker for each (the calling thread only waits).
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers && workers > 1; ++w) threads.emplace_back([this] { Work(); });
    if (threads.empty()) Work();
    for (size_t i = 0; i < hostPaths.size(); ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i] != 0; });
      }
      shown(i);
    }
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

// The program's run from the conference file to the written QlnCrc.DAT.
int RunCrcRebuild(const DosFs& fs, std::string_view confDir, std::string_view crcFile, CrcRebuild* run) {
  const std::string confName = std::string(confDir) + "\\QLCONF.@@@";
  ConferenceFile conf;
  if (!conf.Open(fs, confName)) {
    const std::string why = DosOpenProblem(fs, confName);
    return CrcRebuildFail(run, "Cannot read the conference file " + DosNameWithHost(fs, confName) + ": " +
                                   (why.empty() ? "read error" : why));
  }
  if (conf.RecordLength() <= 0)
    return CrcRebuildFail(run, "The conference file " + confName + " holds no record length");
  // Whether QlnCrc.DAT can be replaced at all, before the walk spends its time.
  const DosResolved target = fs.Resolve(crcFile);
  if (!target.ok) return CrcRebuildFail(run, "Cannot write " + std::string(crcFile) + ": " + target.error);
  std::string why;
  if (!ReplaceCheck(target.hostPath, &why)) return CrcRebuildFail(run, CrcSentence(why));
  // The store's lock until the new file is in place: a reply a node recorded
  // in the old file meanwhile would be lost with it (and stored again later).
  DosFile held;
  if (held.OpenHost(target.hostPath, DosOpenMode::Read) && !held.LockRange(kDupStoreLockByte, 1, run->storeWaitMs))
    return CrcRebuildFail(run, std::string(crcFile) +
                                   " stays locked by a node storing replies; it is left as it was. Run qlncrc2 again "
                                   "once no node imports");

  std::string values;
  run->processed = 0;
  if (run->write && !run->plain) run->write("\x1b[2J\x1b[H");
  ConferenceRecord rec;
  std::vector<std::string> names, files, hostPaths;
  for (int c = 0; c < conf.Count() && conf.Read(c, &rec); ++c) {
    names.push_back(rec.Name);
    files.push_back(rec.MessageFile);
    hostPaths.push_back(CrcHostPath(fs, rec.MessageFile));
  }
  conf.Close();
  CrcWalkAll walk(hostPaths);
  run->unread.clear();
  walk.Run([&](size_t i) {
    if (run->write && run->plain)
      run->write("Processing: " + TrimRight(names[i]) + "\n");
    else if (run->write)
      run->write("\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41m" + PadRight(names[i], 25) + "\x1b[0m");
    values += walk.values[i];
    std::string().swap(walk.values[i]);
    // A named file that is missing (a wrong drive map, say) or cannot be read.
    if (!files[i].empty() && (hostPaths[i].empty() || walk.unopened[i])) {
      const std::string why = DosOpenProblem(fs, files[i]);
      run->unread.push_back(DosNameWithHost(fs, files[i]) + ": " + (why.empty() ? "cannot be read" : why));
    }
  });
  run->processed = int64_t(values.size() / 4);
  if (run->write && !run->plain) run->write("\n");  // the names' line ends before any warning
  if (run->warn && !run->unread.empty()) {
    run->warn(PlainNumber(int64_t(run->unread.size())) + " of " + PlainNumber(int64_t(files.size())) +
              " message files could not be read; their messages are not in " + std::string(crcFile) + ":");
    for (size_t i = 0; i < run->unread.size() && i < kUnreadShown; ++i) run->warn("  " + run->unread[i]);
  }
  if (run->processed == 0)
    return CrcRebuildFail(run, "No message was read, so " + std::string(crcFile) + " is left as it was");

  // The new file: the new values, then whatever an older, longer file held after them.
  DosFile old;
  if (old.OpenHost(target.hostPath, DosOpenMode::Read)) {
    const int64_t oldLength = old.Length();
    if (oldLength > int64_t(values.size()))
      values += old.ReadAt(int64_t(values.size()), oldLength - int64_t(values.size()));
    old.Close();
  }
  if (!ReplaceFile(target.hostPath, values, &why)) return CrcRebuildFail(run, CrcSentence(why));
  // The line end after the names came before the warnings (on a terminal); a plain listing gets its empty line here.
  if (run->write)
    run->write(std::string(run->plain ? "\n" : "") + "Mesages Processed:" + SignedTextBlank(run->processed) + "\n");
  return 0;
}

}  // namespace qln
