/*
 * Writes the groups into one file: a framed header, a framed format record, the groups in list
 * order, then an end marker. One code page, fetched at the start, serves the header text and the
 * groups and is stored in the format record.
 */
#include "POI_FileWriter.h"

#include "FIL_FileError.h"
#include "IOA_Time.h"
#include "POI_PoiDb.h"
#include "POI_Record.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <memory>

namespace poi {

void FileWriter_t::Write(const std::wstring& path) const {
  const std::wstring failure = win::ResString_t(11300, GLO_HERE).Get();
  std::unique_ptr<OutputFile_t> out;
  try {
    out = std::make_unique<OutputFile_t>(path);
  } catch (const fil::FileError_t&) {
    throw FileWriterError_t(GLO_HERE, failure);
  }
  const auto codePage = static_cast<std::uint32_t>(win::GetAnsiCodePage());

  FramedRecord_t header(*out, 0, 0);
  out->write("DIVEZO00", 8);
  *out << ioa::Time_t(glo::Time_t()).Get() << std::uint8_t{0} << std::uint8_t{0};
  WriteCountedString(*out, L"my.vlx", codePage);
  header.Finish();

  FramedRecord_t format(*out, 1, 0);
  // The literal is split because "\000" would be read as one octal escape, leaving fewer than the
  // eight bytes written.
  out->write("POI\0\0\0" "00", 8);
  *out << static_cast<std::uint16_t>(codePage) << std::uint8_t{0} << std::uint8_t{0};
  format.Finish();

  for (const PoiDb_t* group : m_groups) group->Write(*out, codePage, m_cancel);

  RecordHeader_t(0xFFFF, 0).Write(*out);
  out->close();
  // A file that could not be written whole is no success.
  if (out->fail()) throw FileWriterError_t(GLO_HERE, failure);
}

}  // namespace poi
