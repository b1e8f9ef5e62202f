// dupstorelock.h - the duplicate store's lock: the one byte of QlnCrc.DAT that
// a node holds while it looks up and records a reply, and qlncrc2 while it
// rebuilds the file.
#pragma once

#include <cstdint>

namespace qln {

// A byte far past any record, so that the lock never covers one.
constexpr int64_t kDupStoreLockByte = int64_t(1) << 40;

}  // namespace qln
