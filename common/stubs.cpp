// stubs.cpp - placeholders until the real code lands; delete each one you implement.
#include "common/config.h"
#include "common/conffile.h"
#include "common/msgbase.h"

namespace qln {

// Gives ConferenceFile, MessageHeader and MessageBase bodies that touch no file: opens, reads and
// writes report false, numbers are 0 and texts are empty. With these bodies RunCrcRebuild ends at
// its failed conf.Open with status 1, before it looks at QlnCrc.DAT.
bool ConferenceFile::Open(const DosFs&, std::string_view) { return false; }
bool ConferenceFile::Read(int, ConferenceRecord*) { return false; }
// Only raw is filled; the other fields keep what ConferenceRecord's own construction gives them.
ConferenceRecord ConferenceFile::Decode(std::string raw) { ConferenceRecord r; r.raw = std::move(raw); return r; }

int32_t MessageHeader::Number() const { return 0; }
int32_t MessageHeader::ReferenceNumber() const { return 0; }
std::string MessageHeader::Date() const { return {}; }
std::string MessageHeader::Time() const { return {}; }
std::string MessageHeader::To() const { return {}; }
std::string MessageHeader::From() const { return {}; }
std::string MessageHeader::Subject() const { return {}; }
void MessageHeader::SetText(int, int, std::string_view) {}
bool MessageBase::ReadBaseHeader(const DosFs&, std::string_view, BaseHeader*, std::string*) { return false; }
bool MessageBase::Open(const DosFs&, std::string_view, std::string*) { return false; }
void MessageBase::Close() {}
int32_t MessageBase::ReadIndexEntry(int32_t) { return 0; }
// The caller's header is left as it was, so only the result tells that nothing was read.
bool MessageBase::ReadMessageHeader(int32_t, MessageHeader*) { return false; }
std::string MessageBase::ReadMessageText(int32_t, int) { return {}; }
// Neither the number nor the error text is set.
bool MessageBase::AppendMessage(MessageHeader*, std::string_view, int32_t*, std::string*, int) { return false; }
bool MessageBase::WriteBaseHeader(std::string*) { return false; }

}  // namespace qln
