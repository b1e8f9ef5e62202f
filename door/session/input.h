// input.h - line input, sysop keys, paging and chat (state and operations).
#pragma once

namespace qln {

struct InputState {};

}  // namespace qln
