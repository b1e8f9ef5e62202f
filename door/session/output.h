// output.h - caller output, colours and text display (state and operations).
#pragma once

namespace qln {

struct OutputState {};

}  // namespace qln
