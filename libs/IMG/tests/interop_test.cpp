// Images travel both ways between this library and the disk-image container
// of the main program: each opens what the other wrote, files byte-equal.
#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "FakeClock.h"
#include "Helpers.h"
#include "IMG_PlotterDiskImage.h"

#include <filesystem>

namespace {

using namespace imgtest;

// One file under both its names: the tests ask the library for the lower-case name and the
// container for the upper-case one, so both directions depend on the library bridging the case.
struct Named {
  std::wstring dskName;
  const char* imgName;
  Bytes data;
};

std::vector<Named> Files() {
  // The sizes cover a partly filled second block (3000 = 2048 + 952), a file of 242 blocks whose
  // last holds 5 bytes, and one smaller than a block.
  return {{L"ROUTES.GPX", "routes.gpx", Pattern(3000, 1)},
          {L"BIG.DAT", "big.dat", Pattern(241 * 2048 + 5, 2)},  // two records
          {L"TINY.MPS", "tiny.mps", Pattern(7, 3)}};
}

Bytes ReadDsk(dsk::Directory_t& dir, const dsk::DiskPtr_t& disk, const std::wstring& name) {
  dsk::File_t file(name, dir, dsk::File_t::eRead, disk);
  Bytes data(file.GetSize());
  file.Read(data.data(), static_cast<std::uint32_t>(data.size()));
  return data;
}

// The image bytes as the container writes them: template 4's geometry, one
// partition of 2048 blocks of 2048 bytes.
Bytes MadeByContainer(const std::vector<Named>& files) {
  glo::SmartPtr_t<dsk::MemoryMedia_t> media(new dsk::MemoryMedia_t());
  {
    // The inner scope ends the disk's life before the bytes are taken, while the outer pointer
    // keeps the media alive for GetBytes.
    dsk::DiskPtr_t disk(new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 16, dsk::Geometry_t(16, 16, 32)));
    dsk::PrivPartition_t* p = disk->AddPartition(L"FROM CONTAINER", dsk::PartitionSize_t(2048, 2), true);
    p->FormatDefault();
    for (const Named& f : files) {
      // Each file object is destroyed at the end of its pass, so no file is still open for writing
      // when the disk is flushed.
      dsk::File_t file(f.dskName, p->GetRootDirectory(), dsk::File_t::eWrite, disk);
      file.Write(f.data.data(), static_cast<std::uint32_t>(f.data.size()));
    }
    disk->Flush();
  }
  return media->GetBytes();
}

void ExpectContainerReads(const Bytes& image, const std::vector<Named>& files) {
  glo::SmartPtr_t<dsk::MemoryMedia_t> media(new dsk::MemoryMedia_t(image, true));
  // No geometry is passed here, unlike in MadeByContainer, so the container has to work from what
  // the image itself holds.
  dsk::DiskPtr_t disk(new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 16));
  // A failed ASSERT leaves only this helper, not the calling test; it also keeps GetPartition(0)
  // from running without a partition.
  ASSERT_EQ(1u, disk->GetPartitionCount());
  dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
  std::vector<std::wstring> names;
  for (auto it = root.Begin(); it != root.End(); ++it) names.push_back((*it).GetEntry().GetName());
  std::vector<std::wstring> expected{L""};
  for (const Named& f : files) expected.push_back(f.dskName);
  // The first entry must stay first, so sorting starts after it; the order of the files behind it
  // does not matter.
  std::sort(expected.begin() + 1, expected.end());
  std::vector<std::wstring> sorted = names;
  std::sort(sorted.begin() + 1, sorted.end());
  EXPECT_EQ(expected, sorted);
  for (const Named& f : files) EXPECT_EQ(f.data, ReadDsk(root, disk, f.dskName)) << std::string(f.imgName);
}

TEST(ImgInterop, AnImageFromTheContainerOpensHere) {
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  const std::vector<Named> files = Files();
  const std::string path = dir.Path("container.img").string();
  WriteBytes(path, MadeByContainer(files));
  IMG_PlotterDiskImage img(path.c_str());
  std::vector<std::string> names;
  // The count is of files, not directory records: BIG.DAT takes two records and still counts once.
  EXPECT_EQ(3u, img.GetFileNames(names));
  EXPECT_EQ(2048u, img.GetBlockSize());
  EXPECT_EQ("FROM CONTAINER", img.GetLabel());
  const std::string out = dir.Path("out").string();
  for (const Named& f : files) {
    // Every pass extracts to the same path, so old content must go: the 7 bytes of TINY.MPS follow
    // the 493573 of BIG.DAT.
    img.ExtractFile(f.imgName, out.c_str());
    EXPECT_EQ(f.data, ReadBytes(out)) << f.imgName;
    auto view = img.OpenFile(f.imgName, false);
    ASSERT_NE(nullptr, view);
    Bytes viewed(f.data.size());
    EXPECT_EQ(f.data.size(), view->Read(viewed.data(), 0, static_cast<std::uint32_t>(viewed.size())));
    EXPECT_EQ(f.data, viewed);
  }

  // Changed here and saved, it still opens in the container.
  std::vector<Named> more = files;
  // 4100 bytes need three blocks, the last holding 4 bytes.
  more.push_back({L"ADDED.TXT", "added.txt", Pattern(4100, 4)});
  const std::string added = dir.Path("added.txt").string();
  WriteBytes(added, more.back().data);
  img.AddFile(added.c_str());
  img.Save(false, nullptr);
  // The list has the three old files as well as the new one, so saving must keep what the
  // container wrote.
  ExpectContainerReads(ReadBytes(path), more);
}

TEST(ImgInterop, AnImageMadeHereOpensInTheContainer) {
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  const std::vector<Named> files = Files();
  // Both passes end in the same check, and the container is not told which image is scrambled.
  for (bool scrambled : {false, true}) {
    const std::string path = dir.Path(scrambled ? "scrambled.img" : "plain.img").string();
    IMG_PlotterDiskImage img;
    img.SetLabel("MADE HERE");
    img.Create(path.c_str(), true);
    std::vector<std::string> paths;
    for (const Named& f : files) {
      // The file's name on the computer becomes its name in the image, so it is written under
      // imgName and not under a temporary name.
      paths.push_back(dir.Path(f.imgName).string());
      WriteBytes(paths.back(), f.data);
    }
    img.AddFiles(paths);
    img.Save(scrambled, nullptr);
    ExpectContainerReads(ReadBytes(path), files);
  }
}

}  // namespace
