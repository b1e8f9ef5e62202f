// logs.h - time accounting, session end and the door's logs (state and operations).
#pragma once

namespace qln {

struct LogState {};

}  // namespace qln
