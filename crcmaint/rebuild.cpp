// rebuild.cpp - CrcRebuild: the walk of the message bases and the new QlnCrc.DAT.
#include "crcmaint/rebuild.h"

#include <cstdio>

#include <algorithm>
#include <memory>

#include "common/conffile.h"
#include "common/msgbase.h"
#include "common/text.h"
#include "crcmaint/crcfold.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

constexpr int64_t kReadAhead = 1 << 20;  // bytes read from a message file at a time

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

// Fails the run with a message on the screen.
int CrcRebuildFail(CrcRebuild* run, std::string message) {
  run->error = std::move(message);
  if (run->write) run->write(run->error + "\n");
  return 1;
}


// Every message of one file: header, block count at offset 9, the text after it.
void CrcWalkMessageFile(CrcReader& reader, const DosFs& fs, std::string_view messageFile, std::string* values) {
  if (messageFile.empty() || !fs.Exists(messageFile) || fs.IsDirectory(messageFile)) return;
  DosFile f;
  if (!f.Open(fs, messageFile, DosOpenMode::Read)) return;
  reader.Start(&f);
  int64_t offset = kBlockSize;
  while (offset < reader.length) {
    const std::string_view header = reader.Get(offset, kBlockSize);
    if (int64_t(header.size()) < kBlockSize) break;  // a torn header holds no message
    const int blocks = uint8_t(header[9]);
    if (blocks == 0) break;                          // not a valid header: the walk ends
    const int64_t textLength = int64_t(blocks - 1) * kBlockSize;
    const std::string_view text = reader.Get(offset + kBlockSize, textLength);
    if (int64_t(text.size()) < textLength) {
      // Text past the end: the bytes that exist, then blanks to the stated length.
      std::string padded(text);
      padded.resize(size_t(textLength), ' ');
      values->append(U32Bytes(CrcFold32(padded)));
      break;
    }
    values->append(U32Bytes(CrcFold32(text)));
    offset += kBlockSize + textLength;
  }
}

}  // namespace

// One file on its own.
void CrcRebuildMessageFile(const DosFs& fs, std::string_view messageFile, std::string* values) {
  CrcReader reader;
  CrcWalkMessageFile(reader, fs, messageFile, values);
}

// The program's run from the conference file to the written QlnCrc.DAT.
int RunCrcRebuild(const DosFs& fs, std::string_view confDir, std::string_view crcFile, CrcRebuild* run) {
  const std::string confName = std::string(confDir) + "\\QLCONF.@@@";
  ConferenceFile conf;
  if (!conf.Open(fs, confName)) return CrcRebuildFail(run, "Cannot open the conference file " + confName);
  if (conf.RecordLength() <= 0)
    return CrcRebuildFail(run, "The conference file " + confName + " holds no record length");

  std::string values;
  run->processed = 0;
  if (run->write) run->write("\x1b[2J\x1b[H");
  ConferenceRecord rec;
  CrcReader reader;
  for (int c = 0; c < conf.Count() && conf.Read(c, &rec); ++c) {
    if (run->write)
      run->write("\x1b[10;20H\x1b[1;33;40mProcessing: \x1b[1;37;41m" + PadRight(rec.Name, 25) + "\x1b[0m");
    CrcWalkMessageFile(reader, fs, rec.MessageFile, &values);
  }
  conf.Close();
  run->processed = int64_t(values.size() / 4);

  // The new file: the new values, then whatever an older, longer file held after them.
  const DosResolved target = fs.Resolve(crcFile);
  if (!target.ok) return CrcRebuildFail(run, "Cannot write " + std::string(crcFile) + ": " + target.error);
  DosFile old;
  if (old.OpenHost(target.hostPath, DosOpenMode::Read)) {
    const int64_t oldLength = old.Length();
    if (oldLength > int64_t(values.size()))
      values += old.ReadAt(int64_t(values.size()), oldLength - int64_t(values.size()));
    old.Close();
  }
  const std::string temp = target.hostPath + ".new";
  DosFile out;
  if (!out.OpenHost(temp, DosOpenMode::Create) || !out.WriteAt(0, values)) {
    out.Close();
    std::remove(temp.c_str());
    return CrcRebuildFail(run, "Cannot write " + std::string(crcFile));
  }
  out.Close();
  if (std::rename(temp.c_str(), target.hostPath.c_str()) != 0) {
    std::remove(temp.c_str());
    return CrcRebuildFail(run, "Cannot write " + std::string(crcFile));
  }
  if (run->write) run->write("\nMesages Processed:" + SignedTextBlank(run->processed) + "\n");
  return 0;
}

}  // namespace qln
