// faults.h - the fault trials' counts and figures.
//
// A trial loop (kill -9 at a random moment, a disk that fills at a random
// point, nodes at once) runs its normal count in every test run;
// QLN_FAULT_TRIALS raises it (tools/faults.sh). Each loop prints one line
// beginning "faults:" with its figures, which tools/faults.sh collects.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qln::test {

// The trial count: QLN_FAULT_TRIALS when it is more than normal, else normal
// (a count below a loop's own never makes a run of many rounds run fewer).
inline int FaultTrials(int normal) {
  const char* v = std::getenv("QLN_FAULT_TRIALS");
  const int n = v ? std::atoi(v) : 0;
  return n > normal ? n : normal;
}

// Prints a trial loop's figures.
inline void FaultFigures(const std::string& name, int trials, int lost, int duplicated, const std::string& more = "") {
  std::printf("faults: %s: %d trials, %d messages lost, %d duplicated%s%s\n", name.c_str(), trials, lost, duplicated,
              more.empty() ? "" : ", ", more.c_str());
  std::fflush(stdout);
}

}  // namespace qln::test
