// Feeds outside bytes to the image library as an image file: opens it, lists
// its files, extracts them, views them in memory and block by block, sums
// it and lays it out anew in memory. Only the library's own error may come
// out; anything else is a fault.
#pragma once

#include "IMG_Exception.h"
#include "IMG_PlotterDiskImage.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fuzz {

// A private folder for this process's files, removed at exit so that runs
// leave nothing behind.
inline const std::string& WorkFolder() {
  // Held for the whole run, so the clean-up at exit still finds it.
  static const std::string* folder = [] {
    const char* base = std::getenv("ZR_TEST_TMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/imgfuzz.XXXXXX";
    ::mkdir(base && *base ? base : "/tmp", 0700);
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  static const bool cleanUp = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
  }) == 0;
  (void)cleanUp;
  return *folder;
}

template <typename F>
void Tolerate(F&& step) {
  try {
    step();
  } catch (const IMG_Exception&) {
  }
}

inline void WalkImage(const std::uint8_t* data, std::size_t size) {
  const std::string path = WorkFolder() + "/input.img";
  const std::string out = WorkFolder() + "/output.bin";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Tolerate([&] {
    IMG_PlotterDiskImage img(path.c_str());
    std::vector<IMG_FileInfo> infos;
    img.GetFileInfo(infos, true);
    std::vector<std::string> names;
    img.GetFileNames(names);
    std::uint32_t total = 0, used = 0, free = 0;
    img.GetSpace(&total, &used, &free);
    img.HasFileType("MPS");
    std::vector<std::uint8_t> buffer(8192);
    for (const std::string& name : names) {
      Tolerate([&] {
        auto view = img.OpenFile(name.c_str(), false);
        if (!view) return;
        // A damaged size may claim gigabytes; a few blocks' worth is enough.
        view->Read(buffer.data(), 0, static_cast<std::uint32_t>(buffer.size()));
        view->Read(buffer.data(), view->GetSize() / 2, 100);
        view->Read(buffer.data(), view->GetSize() - 1, 100);
      });
    }
    for (const IMG_FileInfo& info : infos) {
      if (info.directory || info.size > (1u << 20)) continue;
      Tolerate([&] { img.ExtractFile(info.key.c_str(), out.c_str()); });
      Tolerate([&] { img.OpenFile(info.key.c_str(), true); });
    }
    Tolerate([&] { img.UpdateChecksum(); });
    Tolerate([&] {
      if (!names.empty()) img.RemoveFile(names.front().c_str());
    });
  });
}

}  // namespace fuzz
