// kludges.h - ReplyKludges: the To:, From: and Subject: lines that open a QWKE reply's text.
//
// A QWKE reader carries a field longer than the header's 25 characters in
// the first lines of the text: "To: ", "From: " or "Subject: " and the whole
// value (the word in any case), each line ended by E3 hex or CR (an LF after
// it is taken too), at most one of each, and a blank line after the last.
// Lines that are not followed by that blank line, a repeated or empty field,
// a value holding a control character, or any other line among them, are
// ordinary text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qln {

struct ReplyHeader;

enum class KludgeField { To, From, Subject };

struct KludgeLine {
  KludgeField field = KludgeField::To;
  std::string value;  // blanks around it removed
  size_t start = 0;   // the line in the text, its ending included
  size_t length = 0;
};

struct ReplyKludges {
  std::vector<KludgeLine> lines;  // empty: the text has none
  size_t blankStart = 0;          // the blank line after them
  size_t bodyStart = 0;           // the text after the blank line
};

ReplyKludges ParseReplyKludges(std::string_view text);

// A caller's reply: To and Subject go into the header (cut to its 25
// characters; a field that says the same but for case keeps the header's
// bytes, a reader's name in capitals); a line stays at the top of the text
// only when its field is longer than that, and a From line only when it also
// names the caller (the sender is the caller all the same). Blocks of kludge
// lines stacked one behind the other are all taken, a later field over an
// earlier one, so no line that goes can uncover another block. The text's
// blank fill is made anew for whole 128-byte blocks. False when the text has
// no kludge lines.
bool ApplyReplyKludges(std::string_view callerName, ReplyHeader* h, std::string* text);

}  // namespace qln
