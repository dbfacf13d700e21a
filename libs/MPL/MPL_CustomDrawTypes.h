// A map family's custom draw types (its TYP file), opened once per family,
// for the names of map object types.
#pragma once

#include "GLO_Optional.h"
#include "MDB_Typ.h"
#include "TDB_Family.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mpl {

class ReaderLocation_t;

class CustomDrawTypes_t : public MDB_typ_file_type {
 public:
  // The point record and the image information of the point; GetPoint
  // fills the record only.
  struct PointHolder_t {
    glo::Optional_t<MDB_typ_cpnt_info_type> info;
    glo::Optional_t<MDB_typ_image_info_type> image;
  };

  CustomDrawTypes_t();
  CustomDrawTypes_t(const CustomDrawTypes_t&) = delete;
  CustomDrawTypes_t& operator=(const CustomDrawTypes_t&) = delete;
  ~CustomDrawTypes_t();

  bool IsOpen() const { return static_cast<bool>(file); }
  std::uint16_t GetCodePage() const { return codePage; }
  // mpl::MdbException_t "Path: <path>" when the file cannot be read.
  void Open(const std::wstring& path);
  void Close();
  // The label's text in the user-interface language; false when the label
  // is absent (position -1) or has no text.
  bool GetName(std::int32_t position, char* buffer, std::uint32_t capacity);
  // The holder ends up empty when the file lacks the type.
  void GetArea(std::uint16_t type, std::uint8_t subtype, glo::Optional_t<MDB_typ_carea_type>& holder);
  void GetLine(std::uint16_t type, std::uint8_t subtype, glo::Optional_t<MDB_typ_cline_type>& holder);
  // The caller empties the holder.
  void GetPoint(std::uint16_t type, std::uint8_t subtype, PointHolder_t& holder);

 private:
  std::unique_ptr<ReaderLocation_t> m_location;
};

// The family's context, made and opened on its first request from the
// installed products' TYP path. It enters the cache before it is opened, so
// an open failure reaches the first caller only.
CustomDrawTypes_t& GetCustomDrawTypes(std::uint16_t familyId);
// The same over a given family table.
CustomDrawTypes_t& GetCustomDrawTypes(std::uint16_t familyId, const tdb::Families_t& families);

}  // namespace mpl
