// userrec.h - the BBS user record, the extended user file and the door's statistics block.
#pragma once

namespace qln {

struct UserRecordState {};

}  // namespace qln
