// msgbase.h - the message base of one conference: reader and safe append.
#pragma once

namespace qln {

struct MessageBase {};

}  // namespace qln
