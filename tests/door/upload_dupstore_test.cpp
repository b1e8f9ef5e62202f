// The duplicate store: lookups, additions, piece boundaries, changes by other writers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/crc32.h"
#include "common/text.h"
#include "door/session/logs.h"
#include "door/upload/dupstore.h"
#include "support/smalldisk.h"

namespace qln {
namespace {

class DupStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qln-dup-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/QlnCrc.DAT";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Put(const std::string& bytes, const std::string& path = "") {
    std::ofstream(path.empty() ? path_ : path, std::ios::binary) << bytes;
  }
  std::string Get() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // n records of distinct filler values (none equal to the values the tests look for).
  static std::string Records(int n, uint32_t base = 0x10000000) {
    std::string s;
    for (int i = 0; i < n; ++i) s += U32Bytes(base + uint32_t(i));
    return s;
  }
  bool Contains(uint32_t crc) {
    bool found = false;
    EXPECT_TRUE(DupStoreContains(st_, path_, crc, &found));
    return found;
  }

  std::string dir_, path_;
  DupStore st_;
};

// Where the value sits decides nothing: every whole record is compared, across
// the 8192-byte piece boundary and the 64 KiB reads; a trailing part shorter
// than 4 bytes never is.
TEST_F(DupStoreTest, FindsEveryWholeRecordAndIgnoresATrailingPart) {
  const uint32_t crc = 0xCAFEBABE;
  struct Case {
    const char* what;
    std::string bytes;
    bool found;
  } cases[] = {
      {"one piece of exactly 8192 bytes, value last", Records(2047) + U32Bytes(crc), true},
      {"8196 bytes, value alone in the second piece", Records(2048) + U32Bytes(crc), true},
      {"value first", U32Bytes(crc) + Records(5000), true},
      {"one read of exactly 64 KiB, value last", Records(16383) + U32Bytes(crc), true},
      {"64 KiB + 4, value alone in the second read", Records(16384) + U32Bytes(crc), true},
      {"value in the middle of the second read", Records(20000) + U32Bytes(crc) + Records(20000, 0x20000000), true},
      {"three reads, value the very last record", Records(40000) + U32Bytes(crc), true},
      {"three reads, absent", Records(40001), false},
      {"absent", Records(2049), false},
      {"value cut short at the end", Records(2048) + U32Bytes(crc).substr(0, 3), false},
      {"value straddling records (misaligned)", Records(1) + "\x01" + U32Bytes(crc) + "\x02\x03\x04", false},
      {"shorter than one record", U32Bytes(crc).substr(0, 2), false},
  };
  for (const Case& c : cases) {
    Put(c.bytes);
    DupStore fresh;
    bool found = !c.found;
    ASSERT_TRUE(DupStoreContains(fresh, path_, crc, &found)) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
  }
}

TEST_F(DupStoreTest, MissingFileHoldsNothingAndTheAdditionCreatesIt) {
  EXPECT_FALSE(Contains(0x12345678));
  ASSERT_TRUE(DupStoreAdd(st_, path_, 0x12345678));
  EXPECT_EQ(Get(), U32Bytes(0x12345678));
  EXPECT_TRUE(Contains(0x12345678));
  ASSERT_TRUE(DupStoreAdd(st_, path_, 0x9ABCDEF0));
  EXPECT_EQ(Get(), U32Bytes(0x12345678) + U32Bytes(0x9ABCDEF0));
}

// The cache must see what others did to the file since the last lookup.
TEST_F(DupStoreTest, SeesAppendsReplacementsAndRewritesByOthers) {
  // Named in advance, so each lookup reads only what changed.
  DupStorePrepare(st_, {0xAAAA0001, 0x10000005, 0x20000005, 0xBBBB0002, 0x20000000, 0x30000009});
  Put(Records(3000));
  EXPECT_FALSE(Contains(0xAAAA0001));

  // Another node appends.
  { std::ofstream(path_, std::ios::binary | std::ios::app) << U32Bytes(0xAAAA0001); }
  EXPECT_TRUE(Contains(0xAAAA0001));

  // A rebuild replaces the file (new inode) without that value.
  Put(Records(3000, 0x20000000), path_ + ".new");
  ASSERT_EQ(std::rename((path_ + ".new").c_str(), path_.c_str()), 0);
  EXPECT_FALSE(Contains(0xAAAA0001));
  EXPECT_FALSE(Contains(0x10000005));
  EXPECT_TRUE(Contains(0x20000005));

  // Rewritten in place at the same length, first record changed.
  std::string bytes = Records(3000, 0x20000000);
  bytes.replace(0, 4, U32Bytes(0xBBBB0002));
  {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.write(bytes.data(), 4);
  }
  EXPECT_TRUE(Contains(0xBBBB0002));
  EXPECT_FALSE(Contains(0x20000000));

  // Shrunk.
  Put(Records(10, 0x30000000));
  EXPECT_FALSE(Contains(0x20000005));
  EXPECT_TRUE(Contains(0x30000009));

  // Deleted.
  std::filesystem::remove(path_);
  EXPECT_FALSE(Contains(0x30000009));

  // A value not named in advance is still looked up in the whole file.
  Put(Records(3000));
  EXPECT_TRUE(Contains(0x10000005));
  EXPECT_TRUE(Contains(0x10000777));
}

// On a full disk the room for the next record is made before anything is
// stored: where the record needs a new page it cannot be had; once made, the
// record is written even though the disk is full.
TEST(DupStoreRoomTest, TheNextRecordsRoomIsMadeBeforeItIsNeeded) {
  test::SmallDisk disk("1m");
  if (!disk.Skipped().empty()) GTEST_SKIP() << disk.Skipped();
  const std::string path = disk.Dir() + "/QlnCrc.DAT";
  DupStore st;
  ASSERT_TRUE(DupStoreLock(st, path));
  ASSERT_TRUE(disk.LeaveFree("filler", 0));
  EXPECT_FALSE(DupStoreReserve(st));  // an empty store has no page for its first record
  EXPECT_EQ(st.errorNumber, ENOSPC);
  disk.Empty("filler");
  ASSERT_TRUE(DupStoreReserve(st));
  ASSERT_TRUE(disk.LeaveFree("filler", 0));
  EXPECT_TRUE(DupStoreAdd(st, path, 0x11111111));  // into the room made before the disk filled
  // Records inside the page need no new room; the one after it does.
  for (uint32_t v = 1; v < 1024; ++v) {
    ASSERT_TRUE(DupStoreReserve(st)) << v;
    ASSERT_TRUE(DupStoreAdd(st, path, v)) << v;
  }
  EXPECT_FALSE(DupStoreReserve(st));
  DupStoreUnlock(st);
  DupStoreClose(st);
  EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

// A record that could not be written is kept: lookups find it, and the next
// lock writes it.
TEST_F(DupStoreTest, AKeptRecordIsFoundAndWrittenAtTheNextLock) {
  Put(Records(2));
  DupStoreKeep(st_, 0xCAFE0001);
  EXPECT_TRUE(Contains(0xCAFE0001));
  EXPECT_EQ(Get(), Records(2));
  ASSERT_TRUE(DupStoreLock(st_, path_));
  DupStoreUnlock(st_);
  EXPECT_EQ(Get(), Records(2) + U32Bytes(0xCAFE0001));
  EXPECT_TRUE(st_.pending.empty());
  EXPECT_TRUE(Contains(0xCAFE0001));
}

// A lock kept by DupStoreHold serves the next message's lock while it is
// young; an old one, or one with a record still to write, is let go.
TEST_F(DupStoreTest, AHeldLockIsKeptOnlyWhileItIsYoungAndNothingIsPending) {
  DupStore other;
  const auto othersLock = [&] {
    const bool got = DupStoreLock(other, path_, 0);
    DupStoreUnlock(other);
    return got;
  };
  ASSERT_TRUE(DupStoreLock(st_, path_));
  st_.lockedAtMs += 3'600'000;  // taken "now", however slow the machine
  DupStoreHold(st_);
  EXPECT_TRUE(st_.locked);
  EXPECT_FALSE(othersLock());
  ASSERT_TRUE(DupStoreLock(st_, path_));  // served by the kept lock
  ASSERT_TRUE(DupStoreAdd(st_, path_, 0xCAFE0002));
  st_.lockedAtMs -= 3'600'000 + kDupStoreHoldMs;
  DupStoreHold(st_);
  EXPECT_FALSE(st_.locked);
  EXPECT_TRUE(othersLock());

  ASSERT_TRUE(DupStoreLock(st_, path_));
  st_.lockedAtMs += 3'600'000;
  DupStoreKeep(st_, 0xCAFE0003);
  DupStoreHold(st_);  // a kept record is written at the next real lock
  EXPECT_TRUE(othersLock());
  ASSERT_TRUE(DupStoreLock(st_, path_));
  DupStoreUnlock(st_);
  EXPECT_EQ(Get(), U32Bytes(0xCAFE0002) + U32Bytes(0xCAFE0003));
  DupStoreClose(other);
}

TEST(DupValueSetTest, HoldsZeroAndGrowsWithoutLosingValues) {
  DupValueSet set;
  EXPECT_FALSE(set.Contains(0));
  set.Insert(0);
  EXPECT_TRUE(set.Contains(0));
  for (uint32_t v = 1; v <= 100000; ++v) set.Insert(v * 65536u);  // equal low bits
  for (uint32_t v = 1; v <= 100000; ++v) ASSERT_TRUE(set.Contains(v * 65536u)) << v;
  EXPECT_FALSE(set.Contains(3));
  set.Clear();
  EXPECT_FALSE(set.Contains(0));
  EXPECT_FALSE(set.Contains(65536u));
}

// A store the door may read but not write (rebuilt by root and left root's,
// say): lookups still answer, and every write fails with the reason the file
// could not be opened for writing, never a follow-on error of the read-only descriptor.
TEST_F(DupStoreTest, AStoreTheDoorCannotWriteFailsWithItsOwnReason) {
  Put(U32Bytes(0x11111111));
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  chmod(dir_.c_str(), 0755);
  // Root writes what it likes: the door's user is then played by user nobody in a child.
  const bool root = geteuid() == 0;
  const pid_t pid = root ? fork() : 0;
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (root && (!nobody || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                 setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0))
      _exit(10);
    // Each step's result as one digit: what the import meets message by message.
    std::string seen;
    DupStorePrepare(st_, {0x11111111, 0x22222222});
    for (int message = 0; message < 2; ++message) {
      seen += DupStoreLock(st_, path_) ? 'L'
                                       : '0' + char(st_.errorNumber == EACCES && st_.errorLocation == logloc::kDupOpen);
      bool found = false;
      seen += DupStoreContains(st_, path_, 0x11111111, &found) && found ? 'F' : '-';
      seen += DupStoreContains(st_, path_, 0x22222222, &found) && !found ? 'N' : '-';
      seen += DupStoreAdd(st_, path_, 0x22222222)
                  ? 'A'
                  : '0' + char(st_.errorNumber == EACCES && st_.errorLocation == logloc::kDupOpen);
      DupStoreUnlock(st_);
    }
    DupStoreClose(st_);
    if (!root) {
      EXPECT_EQ(seen, "1FN11FN1");
      return;
    }
    _exit(seen == "1FN11FN1" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "lock, lookups and addition as nobody: status " << status;
  EXPECT_EQ(Get(), U32Bytes(0x11111111));
}

TEST(DupStoreCrcTest, EmptyTextHasCrcZero) {
  EXPECT_EQ(Crc32(std::string_view()), 0u);
  EXPECT_EQ(Crc32(std::string("123456789")), 0xCBF43926u);
}

}  // namespace
}  // namespace qln
