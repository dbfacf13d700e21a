// Copying a 200 MB computer file into a disk image on a file and out again,
// beside cp of the same file in the same run. Real time counts: cp runs in a
// child process. bytes_per_second gives the MB/s of each case.
#include "DSK_Disk.h"
#include "DSK_Directory.h"
#include "DSK_File.h"
#include "DSK_PosixMedia.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawnp below takes it so that cp runs with
// this process's environment.
extern char** environ;

namespace {

// 200 × 1,048,576 = 209,715,200 bytes, exactly 200 of the 1 MiB chunks written below, so the
// source ends at this size with no partial chunk.
constexpr std::uint64_t kBytes = 200ull << 20;

// The input file and the image, made once per process, outside the timing.
class Files_t {
 public:
  // The process id in the name keeps benchmark processes running at the same time out of each
  // other's files.
  Files_t() : m_dir(std::filesystem::temp_directory_path() / ("zr-dsk-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_dir);
    std::ofstream out(Source(), std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uint32_t x = 12345;
    for (std::uint64_t done = 0; done < kBytes; done += chunk.size()) {
      for (char& c : chunk) {
        // A fixed seed gives the same bytes in every run. Unsigned arithmetic wraps at 2^32, and
        // bits 16-23 are taken because the lowest bits of such a generator repeat after very few
        // steps.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  ~Files_t() {
    // The error_code overload reports a failed removal through its argument, so the destructor
    // does not throw for it.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  std::filesystem::path Source() const { return m_dir / "source.bin"; }
  std::filesystem::path Image() const { return m_dir / "image.img"; }
  std::filesystem::path Out() const { return m_dir / "out.bin"; }

 private:
  std::filesystem::path m_dir;
};

Files_t& GetFiles() {
  static Files_t files;
  return files;
}

void CopyIn(const Files_t& files) {
  dsk::MediaPtr_t media(new dsk::PosixMedia_t(files.Image().wstring(), false, true));
  // The extra 8 MiB leaves room for what the image holds besides the file, and for the geometry
  // rounding down: 208 MiB is 425,984 sectors, and the geometry chosen may have fewer.
  dsk::DiskPtr_t disk(new dsk::Disk_t(media, 32, dsk::Geometry_t(kBytes + (8u << 20))));
  const dsk::Geometry_t& g = disk->GetImpl().GetFirstImageSector().geometry;
  dsk::PrivPartition_t* partition = disk->AddPartition(L"DATA", dsk::PartitionSize_t(g.GetCapacity()), true);
  partition->FormatDefault();
  dsk::File_t file(L"BIG.BIN", partition->GetRootDirectory(), dsk::File_t::eWrite, disk);
  dsk::CopyHostFileIn(files.Source().wstring(), file);
  // The last close of a changed entry writes its directory, so it has to come before the flush.
  file.Close();
  disk->Flush();
}

void BM_CopyHostFileIntoImage(benchmark::State& state) {
  const Files_t& files = GetFiles();
  CopyIn(files);  // warm-up: every case meets the page cache in the same state
  for (auto _ : state) CopyIn(files);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CopyHostFileIntoImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CopyHostFileOutOfImage(benchmark::State& state) {
  const Files_t& files = GetFiles();
  // Makes the image here, so this case also works when a filter leaves the copy-in case out.
  CopyIn(files);
  const auto copyOut = [&files] {
    dsk::MediaPtr_t media(new dsk::PosixMedia_t(files.Image().wstring(), true));
    dsk::DiskPtr_t disk(new dsk::Disk_t(media, 8));
    dsk::File_t file(L"BIG.BIN", disk->GetPartition(0)->GetRootDirectory(), dsk::File_t::eRead, disk);
    dsk::CopyHostFileOut(file, files.Out().wstring());
  };
  copyOut();  // warm-up
  for (auto _ : state) copyOut();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CopyHostFileOutOfImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CpSameFile(benchmark::State& state) {
  const Files_t& files = GetFiles();
  const std::string source = files.Source().string();
  const std::string target = files.Out().string();
  const auto cp = [&] {
    std::vector<char*> argv{const_cast<char*>("cp"), const_cast<char*>(source.c_str()),
                            const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    // A nonzero result means that no child was started, so there is nothing to wait for.
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waiting reaps the child and keeps the whole copy inside the timed pass.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  cp();  // warm-up
  for (auto _ : state) {
    if (!cp()) {
      state.SkipWithError("cp failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CpSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
