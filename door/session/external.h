// external.h - external programs, the sysop shell and the screen copy (state and operations).
#pragma once

namespace qln {

struct ExternalState {};

}  // namespace qln
