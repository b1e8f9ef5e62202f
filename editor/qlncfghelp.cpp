// qlncfghelp.cpp - builds qlncfg.ndx and qlncfg.hlp from the readable help source.
//
// Usage: qlncfghelp <source.txt> <output directory>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "editor/help.h"

// Writes bytes to a file; false when it cannot.
static bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qlncfghelp <source.txt> <output directory>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "qlncfghelp: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::string ndx, hlp, error;
  if (!qln::BuildHelpFiles(source.str(), &ndx, &hlp, &error)) {
    std::cerr << argv[1] << ": " << error << "\n";
    return 1;
  }
  const std::string dir = argv[2];
  if (!WriteFile(dir + "/qlncfg.ndx", ndx) || !WriteFile(dir + "/qlncfg.hlp", hlp)) {
    std::cerr << "qlncfghelp: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
