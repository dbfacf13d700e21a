// The main of every benchmark: runs the selected cases, then prints the
// process's peak memory, so that one case per process gives its own peak.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_memory_kb %ld\n", usage.ru_maxrss);
  return 0;
}
