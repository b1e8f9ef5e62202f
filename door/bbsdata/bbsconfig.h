// bbsconfig.h - the BBS's conference, node and protocol configuration as the door holds it.
#pragma once

namespace qln {

struct BbsState {};

}  // namespace qln
