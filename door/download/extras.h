// extras.h - the packet's extra files: new bulletins, HELLO/NEWS/GOODBYE, NEWFILES.DAT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qln {

struct Door;
class DosFile;

constexpr int kListingPiece = 2048;  // listing files are read in pieces of this size

// A date for the new-files comparison, sortable across centuries: the full
// year (two-digit years below 80 are 20xx) and "MM-DD".
std::string ListingDateKey(std::string_view yy, std::string_view mmdd);
// The last visit (YYMMDD) as a ListingDateKey; 1 June 1981 when unknown.
std::string LastVisitDateKey(std::string_view yymmdd);
// YYMMDD to MM/DD/YY.
std::string SlashDate(std::string_view yymmdd);

// Writes the new entries of one listing file (and their continuation lines)
// to out; reads the file in pieces of kListingPiece bytes. colour decides
// whether "|" characters of continuation lines are kept.
void ScanListingFile(Door& d, std::string_view path, std::string_view referenceKey, bool colour, DosFile& out);
// NEWFILES.DAT into the work directory (the file is created here).
void WriteNewFilesList(Door& d);
// HELLO/NEWS/GOODBYE, new bulletins as BLT-0.n and NEWFILES.DAT into the work directory.
void CopyPacketExtras(Door& d);

}  // namespace qln
