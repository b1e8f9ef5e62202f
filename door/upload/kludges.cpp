// kludges.cpp - ReplyKludges: the To:, From: and Subject: lines that open a QWKE reply's text.
#include "door/upload/kludges.h"

#include "common/text.h"
#include "door/upload/importrules.h"

namespace qln {

namespace {

constexpr size_t kHeaderField = 25;
constexpr size_t kBlock = 128;

// The field a line starts with, and its value; false for any other line.
bool KludgeOf(std::string_view line, KludgeField* field, std::string* value) {
  static const std::pair<std::string_view, KludgeField> kWords[] = {
      {"TO:", KludgeField::To}, {"FROM:", KludgeField::From}, {"SUBJECT:", KludgeField::Subject}};
  for (const auto& [word, f] : kWords) {
    if (line.size() < word.size() || UpperCase(line.substr(0, word.size())) != word) continue;
    *field = f;
    *value = TrimRight(TrimLeft(line.substr(word.size())));
    // A control character (a NUL, a tab) has no place in a name or subject.
    for (const char ch : *value)
      if (static_cast<unsigned char>(ch) < 0x20) return false;
    return true;
  }
  return false;
}

bool SameName(std::string_view a, std::string_view b) { return UpperCase(TrimRight(a)) == UpperCase(TrimRight(b)); }

// A header field from a kludge line's value (its first 25 characters). One
// that already says the same keeps its bytes: a reader's name in capitals is
// what the BBS's mail scan and the mail-waiting lookup match.
void SetHeaderField(std::string* field, std::string_view value) {
  const std::string cut = PadRight(value, kHeaderField);
  if (!SameName(*field, cut)) *field = cut;
}

}  // namespace

ReplyKludges ParseReplyKludges(std::string_view text) {
  ReplyKludges k;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\xE3\r", pos);
    if (end == std::string_view::npos) break;  // a line without an ending: ordinary text
    const std::string_view line = text.substr(pos, end - pos);
    size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    if (TrimRight(line).empty()) {
      if (k.lines.empty()) break;
      k.blankStart = pos;
      k.bodyStart = next;
      return k;
    }
    KludgeLine l;
    if (k.lines.size() == 3 || !KludgeOf(line, &l.field, &l.value) || l.value.empty()) break;
    for (const KludgeLine& earlier : k.lines)
      if (earlier.field == l.field) return {};
    l.start = pos;
    l.length = next - pos;
    k.lines.push_back(l);
    pos = next;
  }
  return {};
}

bool ApplyReplyKludges(std::string_view callerName, ReplyHeader* h, std::string* text) {
  // Every block of kludge lines at the top, one after the other: once the
  // lines of one go, the next would be the top (a From line stacked behind a
  // short To line), so each is taken in turn, a later field over an earlier.
  std::string kept[3];  // per field (KludgeField's order), the line that stays
  std::string blank;    // the blank line after the last block
  size_t pos = 0;
  for (;;) {
    const ReplyKludges k = ParseReplyKludges(std::string_view(*text).substr(pos));
    if (k.lines.empty()) break;
    for (const KludgeLine& l : k.lines) {
      bool keep = l.value.size() > kHeaderField;
      if (l.field == KludgeField::To) SetHeaderField(&h->To, l.value);
      if (l.field == KludgeField::Subject) SetHeaderField(&h->Subject, l.value);
      if (l.field == KludgeField::From) keep = keep && SameName(l.value, callerName);
      kept[size_t(l.field)] = keep ? text->substr(pos + l.start, l.length) : std::string();
    }
    blank = text->substr(pos + k.blankStart, k.bodyStart - k.blankStart);
    pos += k.bodyStart;
  }
  if (pos == 0) return false;
  std::string out = kept[0] + kept[1] + kept[2];
  if (!out.empty()) out += blank;
  // The old blank fill goes, so the text takes no more blocks than it needs.
  out = TrimRight(out + text->substr(pos));
  if (out.size() % kBlock != 0) out.append(kBlock - out.size() % kBlock, ' ');
  *text = std::move(out);
  return true;
}

}  // namespace qln
