// The main of every benchmark: a private environment as in the tests, the
// selected cases, then the process's peak memory, so that one case per
// process gives its own peak.
#include "WIN_ResString.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  char folder[] = "/tmp/zr-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  for (const char* name : {"DAVIZA_REGISTRY_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string path = std::string(folder) + "/" + name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    setenv(name, path.c_str(), 1);
  }
  win::SetResourceModule(nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_memory_kb %ld\n", usage.ru_maxrss);
  std::filesystem::remove_all(folder);
  return 0;
}
