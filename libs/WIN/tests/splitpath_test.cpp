// Path splitting: a table of paths and their four parts, which join to the
// path again, and the folder of the running program.
#include "WIN_Module.h"
#include "WIN_Path.h"
#include "WIN_SplitPath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

namespace {

// Each part keeps its own separators: the drive its colon, the directory its last slash or
// backslash, the extension its dot. That is why joining the four parts gives the path again
// without adding anything. Where the name starts with its only dot, as in .profile, the whole of
// it is the extension and the file name is empty.
TEST(SplitPath, PartsJoinToThePath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* drive;
    const wchar_t* directory;
    const wchar_t* fileName;
    const wchar_t* extension;
  } const cases[] = {
      {L"C:\\Daviza\\Poi\\poi.vlx", L"C:", L"\\Daviza\\Poi\\", L"poi", L".vlx"},
      {L"/media/unit/Daviza/KIRNAVEL.MPS", L"", L"/media/unit/Daviza/", L"KIRNAVEL", L".MPS"},
      {L"\\Storage Card\\Daviza\\DavizaDevice.xml", L"", L"\\Storage Card\\Daviza\\", L"DavizaDevice", L".xml"},
      {L"/home/u/archive.tar.gz", L"", L"/home/u/", L"archive.tar", L".gz"},  // only the last dot
      {L"/home/u.d/zirareroz", L"", L"/home/u.d/", L"zirareroz", L""},        // a dot in a folder is no extension
      {L"/tmp/", L"", L"/tmp/", L"", L""},
      {L"D:", L"D:", L"", L"", L""},
      {L"D:name.txt", L"D:", L"", L"name", L".txt"},
      {L"name", L"", L"", L"name", L""},
      {L"/home/u/.profile", L"", L"/home/u/", L"", L".profile"},
      {L"", L"", L"", L"", L""},
      {L"/caf\u00e9/\u00fcber.gpx", L"", L"/caf\u00e9/", L"\u00fcber", L".gpx"},
  };
  for (const Case& c : cases) {
    const win::SplitPath_t parts(c.path);
    // The trace needs narrow text, so a failing case is named by its path as the file system would
    // spell it.
    SCOPED_TRACE(win::FileSystemPath(c.path));
    EXPECT_EQ(parts.Drive(), c.drive);
    EXPECT_EQ(parts.Directory(), c.directory);
    EXPECT_EQ(parts.FileName(), c.fileName);
    EXPECT_EQ(parts.Extension(), c.extension);
    EXPECT_EQ(parts.Drive() + parts.Directory() + parts.FileName() + parts.Extension(), c.path);
  }
}

TEST(SplitPath, ModuleDirectoryIsTheProgramsFolder) {
  // readlink writes no NUL. The zeroed array and the size less one make sure that one follows the
  // path.
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::wstring program = win::FromFileSystemPath(self);
  const std::wstring folder = win::ModuleDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), win::kPathSeparator);
  // The folder already ends in a separator, so the name is simply appended. The test holds only
  // while its program is called win_tests.
  EXPECT_EQ(folder + L"win_tests", program);
}

}  // namespace
