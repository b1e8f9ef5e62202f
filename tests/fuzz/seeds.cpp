// seeds.cpp - qlnfuzzseeds: writes the fuzz targets' seed inputs from the
// project's generator (a small BBS tree, a network one, a reply packet and a
// hub packet), one directory per target below the directory given.
//
// Usage: qlnfuzzseeds <dir> [fixtures dir]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "door/upload_fixture.h"
#include "fuzz/fuzz_support.h"
#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "tools/gen/gen.h"

namespace {

namespace fs = std::filesystem;

// The bytes of a DOS name in a generated tree; empty when missing.
std::string Read(const qln::GenResult& r, const std::string& dosName) {
  std::string error;
  qln::DosFs dos(qln::DriveMap::Parse(("C=" + r.cHost).c_str(), r.cHost, &error), r.cHost);
  std::string bytes;
  qln::DosFile::ReadWhole(dos, dosName, &bytes);
  return bytes;
}

std::string ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes one seed of a target.
void Seed(const fs::path& out, const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out / target);
  std::ofstream(out / target / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using qln::fuzz::Join;
  if (argc < 2) {
    std::fprintf(stderr, "usage: qlnfuzzseeds <dir> [fixtures dir]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path scratch = out / "trees";
  fs::remove_all(scratch);

  qln::GenOptions o;
  o.dir = (scratch / "plain").string();
  o.conferences = 45;  // beyond 40: the extended user file is in use
  o.messages = 6;
  o.now = qln::DateTime{2026, 12, 25, 10, 0, 0};
  const qln::GenResult plain = qln::GenerateBbs(o);
  o.dir = (scratch / "network").string();
  o.conferences = 6;
  o.network = true;
  const qln::GenResult network = qln::GenerateBbs(o);
  if (!plain.ok || !network.ok) {
    std::fprintf(stderr, "qlnfuzzseeds: %s\n", (plain.ok ? network : plain).error.c_str());
    return 1;
  }

  // The import: a caller's reply packet and a hub's packet.
  using qln::test::RepMessage;
  RepMessage a, b, c, add;
  a.conference = "1";
  a.text = "A reply\xE3with two lines";
  b.conference = "2";
  b.to = "SYSOP";
  b.status = '*';
  b.reference = "3";
  b.text = std::string(300, 'x');
  c.conference = "0";
  c.subject = "Third";
  add.conference = "3";
  add.subject = "ADD";
  Seed(out, "import", "reply", "\x00" + qln::test::RepPacket("DEMO", {a, b, c, add, a}));
  RepMessage h1 = a, h2 = b;
  h1.hostConference = 17;
  h2.hostConference = 18;
  h2.subject = "DROP";
  Seed(out, "import", "hub", "\x01" + qln::test::RepPacket("Produced by Quillon...", {h1, h2, h1}));

  // A QWKE caller's area list, and kludge lines stacked at the top of a text.
  Seed(out, "qwke", "areas", "\x01" + std::string("AREA 1 D\r\nArea 2 a\r\nALIAS Someone\r\nAREA 3 pw\nAREA 1 g"));
  Seed(out, "qwke", "kludges",
       std::string("\x00", 1) + "Subject: A subject longer than the header's field\xE3To: Ann\xE3\xE3" +
           "From: Sam Sysop\xE3\xE3" + "Body\xE3");

  // The message base: a generated base, and the BBS-written sample.
  for (const auto& conf : plain.conferences) {
    if (conf.number > 2) break;
    Seed(out, "msgbase", "conf" + std::to_string(conf.number),
         Join({Read(plain, conf.messageFile), Read(plain, conf.messageFile + ".NDX")}));
  }
  if (argc > 2) {
    const fs::path sample = fs::path(argv[2]) / "pcboard-sample";
    if (fs::exists(sample / "TEST"))
      Seed(out, "msgbase", "sample", Join({ReadHost(sample / "TEST"), ReadHost(sample / "TEST.NDX")}));
  }

  Seed(out, "config", "plain", Read(plain, plain.configDos));
  Seed(out, "config", "network", Read(network, network.configDos));
  Seed(out, "doorinfo", "remote", Read(plain, plain.nodeDir + "\\PCBOARD.SYS"));
  Seed(out, "userrec", "users",
       std::string(1, char(plain.conferences.size() - 1)) +
           Join({Read(plain, plain.bbsDir + "\\USERS"), Read(plain, plain.bbsDir + "\\QLEXTUSR")}));
  Seed(out, "bbsfiles", "conferences", "\x00" + Read(plain, plain.nodeDir + "\\QLCONF.@@@"));
  Seed(out, "bbsfiles", "security", "\x01" + Read(plain, plain.nodeDir + "\\QLCONF.SEC"));
  Seed(out, "bbsfiles", "protocols", "\x02" + Read(plain, plain.bbsDir + "\\PCBPROT.DAT"));
  Seed(out, "bbsfiles", "srconfig", "\x03" + Read(plain, plain.nodeDir + "\\SRCONFIG"));
  Seed(out, "pointer", "network", Read(network, network.homeDos + "\\" + network.networkNetId + ".PTR"));
  Seed(out, "pointer", "plain", "ABCDEFGHIJKL");
  Seed(out, "pointer", "four", std::string("\x05\x00\x00\x00\x06\x00\x00\x00\xff\xff\xff\x7f\x00\x00\x00\x80", 16));
  // A cut every 7 bytes; a caller's sz from its start to its closing, and a receiver that skips.
  Seed(out, "zmodem", "sender",
       std::string("\x06rz\r**\x18"
                   "B00000000000000\r\x8a\x11"
                   "data**\x18"
                   "B0800000000022d\r\x8a"
                   "OO"));
  Seed(out, "zmodem", "skip",
       std::string("\x02**\x18"
                   "B0100000023be50\r\x8a\x11**\x18"
                   "B05000000002357\r\x8a"));
  Seed(out, "display", "codes",
       "@X1FHello @USER@, @FIRST@\r\n@X0CRed @X8Fblink\x1b[2J\x1b[1;31mANSI\x1b[s\r\nline\x1b[u more\r\n\x1a tail");
  Seed(out, "ansi", "window",
       std::string("\x02\x14\x04\x40\x07", 5) +
           "\x1b[2J\x1b[10;10HHi\x1b[1;33;44mcolour\x1b[K\x1b[s\x1b[99B\x1b[u"
           "\x1b]0;title\x07\r\n\t\x08\x0c\x1b[1J\x1b[2K\x1b"
           "7\x1b"
           "8text");
  // The duplicate store: records and a torn one, lookups, a rewrite in place.
  std::string records;
  for (uint32_t v : {0x11111111u, 0u, 0xDEADBEEFu, 0x7FFFFFFFu}) records += qln::U32Bytes(v);
  Seed(out, "dupstore", "torn",
       Join({records + "\x01\x02", qln::U32Bytes(0xDEADBEEFu) + qln::U32Bytes(0u) + qln::U32Bytes(5u),
             qln::U32Bytes(5u) + records.substr(4)}));
  // The node socket: a watcher's keys; the door's info, full frame, changes and beep.
  const auto message = [](char type, const std::string& payload) {
    return std::string(1, type) + qln::U32Bytes(uint32_t(payload.size())) + payload;
  };
  Seed(out, "watch", "keys",
       message('K', std::string("A\0", 2)) + message('K', std::string("\xc5\xff", 2)) + message('X', ""));
  std::string frame = std::string("\x05\x0a\x01\x06\x07", 5);
  for (int i = 0; i < 2000; ++i) frame += std::string(1, char('A' + i % 26)) + "\x1e";
  Seed(out, "watch", "frames",
       message('I', "1\tJOHN CALLER\tmain menu") + message('F', frame) +
           message('D', std::string("\x19\x50\x01\x06\x07", 5) + std::string("\x10\x00\x02\x00xAyB", 8)) +
           message('B', ""));
  // A reply archive's members: the message file, links out, a directory in the way, a hard link.
  Seed(out, "members", "hostile",
       std::string("fDEMO.MSG\treplies\nlquilon.ptr\t../users\nldirlink\t..\nfmessages.dat/x\tin a dir\n") +
           "hDOOR.ID\tDEMO.MSG\npfifo\nfcaf\xc3\xa9.txt\tx\nfdemo.msg\tsecond\n");
  // A caller's session: the greeting, statistics, the settings, a page, a download declined, log-off.
  Seed(out, "session", "tour", Join({"\r",  "W\r", "\r",  "C\r", "1",   "8",   "H\r", "\r", "9",   "\r", "\r",
                                     "O\r", "\r",  "D\r", "N\r", "X\r", "?\r", "U\r", "\r", "R\r", "\r", "G\r"}));
  Seed(out, "session", "burst", "\rDY\rA\rC\r3\x18\x18\x18\x08\x08\r\x1b[A\rM\rXG\r");
  fs::remove_all(scratch);
  std::printf("seeds written to %s\n", out.c_str());
  return 0;
}
