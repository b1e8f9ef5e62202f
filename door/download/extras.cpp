// extras.cpp - the packet's extra files: new bulletins, HELLO/NEWS/GOODBYE, NEWFILES.DAT.
#include "door/download/extras.h"

#include <algorithm>

#include "common/daynum.h"
#include "common/text.h"
#include "door/door.h"
#include "door/download/packet.h"
#include "platform/clock.h"
#include "platform/dosfs.h"

namespace qln {

namespace {

// Collects what goes into a packet beside its messages. FindNewBulletins compares bulletin file
// times with the caller's last visit and leaves its finds in d.dl.NewBulletins, which
// CopyPacketExtras copies, so the search has to come first. WriteNewFilesList writes the headings
// of NEWFILES.DAT and passes the listings open to the caller's security level to ScanListingFile,
// which appends the new entries to the same open file. Dates are compared as text keys with the
// full year in front. A failed append sets d.dl.writeFailed without stopping the scan.
constexpr char kDefaultLastVisit[] = "810601";  // 1 June 1981
constexpr size_t kOutputFlush = 16384;
constexpr int64_t kLongestLine = 65536;  // a longer listing line is cut

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The last visit, YYMMDD, or the built-in default when the record has none.
std::string LastVisit(const Door& d) {
  const std::string& v = d.s.LastDoorDate;
  return v.size() == 6 && AllDigits(v) ? v : std::string(kDefaultLastVisit);
}

// Buffered line output to NEWFILES.DAT.
struct ListWriter {
  DosFile& file;
  std::string buf;
  bool failed = false;
  void Line(std::string_view text) {
    buf += text;
    buf += "\r\n";
    if (buf.size() >= kOutputFlush) Flush();
  }
  void Flush() {
    if (!buf.empty() && !file.Append(buf)) failed = true;
    // Cleared after a failed append too, so that text is dropped; failed stays set for the owner
    // to check at the end.
    buf.clear();
  }
};

// A listing file seen through one piece held in memory.
class ListingPieces {
 public:
  ListingPieces(DosFile& f, int64_t size) : f_(f), size_(size) {}
  int64_t Size() const { return size_; }
  // Makes the line starting at pos available; returns its length (without CR LF)
  // and whether a CR LF ends it.
  int64_t Line(int64_t pos, bool* hasLineEnd) {
    for (;;) {
      if (pos < start_ || pos >= start_ + int64_t(buf_.size())) Load(pos, kListingPiece);
      if (pos >= start_ + int64_t(buf_.size())) {
        // Shrinking size_ to pos is what ends the callers' loops, which run while pos < Size().
        size_ = pos;  // the file is shorter than it was: it ends here
        *hasLineEnd = false;
        return 0;
      }
      size_t from = size_t(pos - start_);
      size_t crlf = buf_.find("\r\n", from);
      if (crlf != std::string::npos) {
        *hasLineEnd = true;
        return int64_t(crlf - from);
      }
      int64_t pieceEnd = start_ + int64_t(buf_.size());
      // A CR at the end of the piece may be completed by an LF in the next one.
      if (pieceEnd >= size_ || pieceEnd - pos >= kLongestLine) {
        *hasLineEnd = false;
        // The last line of the file may lack a CR LF. A line cut for its length ends here too, and
        // its remainder is then read as a line of its own.
        return pieceEnd - pos;
      }
      // The line is cut by the end of the piece: read a piece from its start on,
      // longer when the line itself is longer than a piece.
      int64_t want = std::max<int64_t>(kListingPiece, (pieceEnd - pos) * 2);
      // With 700 bytes left in the piece, 2048 are read from pos; if those hold no CR LF either,
      // 4096, then 8192, up to the limit.
      Load(pos, std::min(want, kLongestLine + 2));
    }
  }
  char* At(int64_t pos) { return &buf_[size_t(pos - start_)]; }
  // The rest of the piece from pos on (where "|" replacements look).
  std::string_view Rest(int64_t pos) const { return std::string_view(buf_).substr(size_t(pos - start_)); }
  // Changes the copy in memory, not the file; loading the piece again brings the old character
  // back.
  void Replace(int64_t pos, char c) { buf_[size_t(pos - start_)] = c; }

 private:
  // Expects pos below size_, as the read length is clipped to size_ - pos.
  void Load(int64_t pos, int64_t len) {
    start_ = pos;
    buf_ = f_.ReadAt(pos, std::min(len, size_ - pos));
  }
  DosFile& f_;
  int64_t size_;
  int64_t start_ = 0;
  std::string buf_;
};

}  // namespace

// "95" and "03-14" give "199503-14", "05" and "03-14" give "200503-14", so plain text comparison
// puts 2005 after 1995. A year that is not two digits is put behind "19" as it stands.
std::string ListingDateKey(std::string_view yy, std::string_view mmdd) {
  std::string year =
      AllDigits(yy) && yy.size() == 2 ? PlainNumber(FullYear(int(ParseNumber(yy)))) : "19" + std::string(yy);
  return year + std::string(mmdd);
}

std::string LastVisitDateKey(std::string_view yymmdd) {
  std::string v = yymmdd.size() == 6 && AllDigits(yymmdd) ? std::string(yymmdd) : kDefaultLastVisit;
  // "950314" becomes "199503-14", the same form ScanListingFile builds from a listing line.
  return ListingDateKey(v.substr(0, 2), v.substr(2, 2) + "-" + v.substr(4, 2));
}

std::string SlashDate(std::string_view yymmdd) {
  std::string v(yymmdd);
  // Padding keeps the substr calls in range: an empty date comes out as blanks between the
  // slashes.
  v.resize(6, ' ');
  return v.substr(2, 2) + "/" + v.substr(4, 2) + "/" + v.substr(0, 2);
}

void FindNewBulletins(Door& d) {
  d.dl.NewBulletins.clear();
  LoadConferenceRecord(d, 0);
  std::string last = LastVisit(d);
  const std::string& t = d.s.LastDoorTime;
  // A last visit time shorter than HH:MM counts as midnight, so bulletins from later on that day
  // are still new.
  int64_t reference = FullDateFromYymmdd(last) * 10000 +
                      (t.size() >= 5 ? ParseNumber(t.substr(0, 2)) * 100 + ParseNumber(t.substr(3, 2)) : 0);
  const auto& list = d.bbs.BulletinList;
  for (size_t i = 0; i < list.size(); ++i) {
    if (int(d.dl.NewBulletins.size()) >= kMaxNewBulletins) break;
    std::string path = TrimRightBlankNul(list[i]);
    std::vector<DosFindEntry> found = d.pf.fs->Find(path);
    if (path.empty() || found.empty()) {
      LogError(d, logerr::kFileNotFound, logloc::kBulletinCheck);
      continue;
    }
    const DosFindEntry& e = found.front();
    // 14 March 1995, 09:05 gives 199503140905, which needs 64 bits. A file stamped in the very
    // minute of the last visit is not new.
    int64_t stamp = ((int64_t(e.year) * 100 + e.month) * 100 + e.day) * 10000 + e.hour * 100 + e.minute;
    // The number is the position in the list counted from 1; skipped entries do not shift the
    // later ones.
    if (stamp > reference) d.dl.NewBulletins.push_back({int(i) + 1, path});
  }
}

void ScanListingFile(Door& d, std::string_view path, std::string_view referenceKey, bool colour, DosFile& out) {
  DosFile f;
  if (path.empty() || !f.Open(*d.pf.fs, path, DosOpenMode::Read)) return;
  int64_t size = f.Length();
  if (size <= 50) return;
  ListingPieces pieces(f, size);
  ListWriter w{out, {}};
  int64_t pos = 0;
  while (pos < pieces.Size()) {
    bool lineEnd = false;
    int64_t len = pieces.Line(pos, &lineEnd);
    int64_t next = pos + len + (lineEnd ? 2 : 0);
    std::string_view line(pieces.At(pos), size_t(len));
    // An entry has MM-DD at offset 23, a dash at 28, YY at 29 and a blank at 31; the length test
    // comes first so that these offsets exist. The file's first line is never taken as an entry.
    bool entry = pos > 0 && len >= 32 && line[28] == '-' && line[31] == ' ';
    // Entries dated on the day of the last visit are kept, since the listing gives no time of day.
    if (!entry || ListingDateKey(line.substr(29, 2), line.substr(23, 5)) < referenceKey) {
      pos = next;
      continue;
    }
    w.Line(line);
    pos = next;
    while (pos < pieces.Size()) {
      len = pieces.Line(pos, &lineEnd);
      // The line that ends the description is not consumed: the outer loop looks at it again, so
      // an entry following directly is not missed.
      if (len == 0 || *pieces.At(pos) != ' ') break;
      if (!colour) {
        for (int n = 0; n < 2; ++n) {
          size_t bar = pieces.Rest(pos).find('|');
          // One character replaces one, so len and the offsets worked out before stay right.
          if (bar != std::string_view::npos) pieces.Replace(pos + int64_t(bar), ' ');
        }
      }
      w.Line(std::string_view(pieces.At(pos), size_t(len)));
      pos += len + (lineEnd ? 2 : 0);
    }
    w.Line(" ");
  }
  w.Flush();
  if (w.failed) d.dl.writeFailed = true;
}

void WriteNewFilesList(Door& d) {
  DosFile out;
  if (!out.Open(*d.pf.fs, WorkPath(d, "NEWFILES.DAT"), DosOpenMode::CreateFresh)) {
    d.dl.writeFailed = true;
    return;
  }
  ListWriter w{out, {}};
  DateTime now = d.pf.clock->Now();
  std::string today = TwoDigits(now.month) + "/" + TwoDigits(now.day) + "/" + TwoDigits(now.year % 100);
  const std::string& name = d.cfg.BbsName;
  w.Line(" ");
  w.Line(std::string(22, ' ') + "Q u i l l o n   -  Only the Best!");
  // Centres the heading on 80 columns: the label takes 20, so a 20-character name gets (60 - 20) /
  // 2 = 20 blanks, and one longer than 60 gets none.
  w.Line(std::string(size_t(std::max<int>(0, (60 - int(name.size())) / 2)), ' ') + "New Files Scan for: " + name);
  w.Line("");
  w.Line(std::string(28, ' ') + "Today's Date  : " + today);
  w.Line(std::string(28, ' ') + "Last Scan Date: " + SlashDate(LastVisit(d)));
  w.Line("");
  w.Line(std::string(79, '-'));
  w.Line("Scanning Directory Control File 0 ");
  w.Line("");
  w.Flush();
  std::string reference = LastVisitDateKey(LastVisit(d));
  bool colour = d.s.ColourMode;
  const auto& dirs = d.bbs.DirectoryList;
  for (size_t i = 0; i < dirs.size(); ++i) {
    std::string entry = dirs[i];
    // Offsets used below: path at 0 (30 bytes), description at 60 (35), required security level at
    // 95. A shorter record is filled with zeros and so has level 0.
    entry.resize(96, '\0');
    if (uint8_t(entry[95]) > d.s.SecurityLevel) continue;
    std::string number = PlainNumber(int64_t(i) + 1);
    w.Line("Scanning Directory " + number + " " + std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + "(" +
           TrimRightBlankNul(entry.substr(60, 35)) + ")");
    // ScanListingFile appends through a writer of its own; without this flush the heading would
    // land after the entries it introduces.
    w.Flush();
    ScanListingFile(d, TrimRightBlankNul(entry.substr(0, 30)), reference, colour, out);
  }
  if (!d.dl.UploadListingDone && d.bbs.UploadListingSecurity <= d.s.SecurityLevel) {
    w.Line("Scanning Upload File Directory");
    w.Line("");
    w.Flush();
    ScanListingFile(d, TrimRightBlankNul(d.bbs.UploadListing), reference, colour, out);
    // Keeps the upload listing out of later lists for as long as the flag stays set.
    d.dl.UploadListingDone = true;
  }
  w.Flush();
  if (w.failed) d.dl.writeFailed = true;
}

void CopyPacketExtras(Door& d) {
  const std::string& work = d.cfg.WorkDir;
  for (const std::string* file : {&d.cfg.HelloFile, &d.cfg.NewsFile, &d.cfg.GoodbyeFile})
    if (!TrimRight(*file).empty()) RunCommandLine(d, "Copy " + *file + " " + work + " >NUL");
  if (d.s.ReceiveBulletins && !d.dl.NewBulletins.empty()) {
    ShowLine(d, "");
    Show(d, "Gathering NEW bulletins...");
    for (const NewBulletin& b : d.dl.NewBulletins)
      RunCommandLine(d, "COPY " + b.Path + " " + work + "\\BLT-0." + PlainNumber(b.Number) + " > NUL");
  }
  if (d.s.NewFilesScan && d.s.ReceiveFilesList) {
    ShowLine(d, "");
    SelectColour(d, Colour::Yellow);
    Show(d, "Scanning for new files...");
    WriteNewFilesList(d);
  }
}

}  // namespace qln
