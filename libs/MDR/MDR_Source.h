// What the trimmer reads of its source index, behind one interface so the
// section writers can be run against in-memory record tables.
#pragma once

#include "MDB_Bits.h"
#include "MDB_Mdr.h"
#include "MDB_Typ.h"

#include <cstdint>

namespace mdr {

class Source_t {
 public:
  virtual ~Source_t() = default;
  virtual bool IsOpen() const = 0;
  // position -1 reads on where the last read ended; 0 on success.
  virtual int Read(std::int64_t position, void* buffer, std::uint32_t count) = 0;
  virtual std::uint64_t FileSize() const = 0;
  // The parsed descriptor of section n (1-43).
  virtual const MDB_mdr_section_type& Section(int n) const = 0;
  virtual bool SortTableOpen() const = 0;
  virtual std::uint32_t SortFlags() const = 0;
  // 0 when a and b compare equal over their first n characters.
  virtual int Compare(const char* a, const char* b, std::uint32_t n) const = 0;
  virtual int ReadRecord5(std::uint32_t n, MDB_mdr5_record_type* out) = 0;
  // Sections 7, 20, 21 and 22.
  virtual int ReadNameRecord(int section, std::uint32_t n, MDB_name_record_type* out) = 0;
  virtual int ReadRecord9(std::uint32_t n, MDB_mdr9_record_type* out) = 0;
  virtual int ReadText(const MDB_mdr_record_ref_type& record, int type, char* buffer, std::uint32_t size,
                       std::uint32_t flags) = 0;
  virtual int ResolvePlace(std::uint32_t mapIndex, std::uint32_t place, std::uint32_t placeBytes, std::int32_t* city,
                           std::int32_t* region, std::int32_t* country) = 0;
  virtual int ReadTableLayouts(MDB_mdr_table_layouts_type* out) = 0;
  virtual int ReadRegion(std::uint32_t n, MDB_mdr23_record_type* out) = 0;
  virtual int ReadCountry(std::uint32_t n, MDB_mdr24_record_type* out) = 0;
  // Sections 28 and 29.
  virtual int ReadPlaceName(int section, std::uint32_t n, MDB_mdr28_record_type* out) = 0;
  // A region number, or a country number with bit 14 set, to its name
  // references (the region's is 0 for a country).
  virtual int ResolveRegion(std::uint32_t mapIndex, std::uint32_t place, std::int32_t* region,
                            std::int32_t* country) = 0;
  virtual int OpenBitStream(std::uint32_t position, std::uint32_t skip, MDB_bit_stream_type* stream) = 0;
  // Keeps the family's maps open across records (true) until released (false).
  virtual void KeepMaps(bool) {}
};

// The map-image reader's opened index; the context is copied, so the
// caller's may be closed while the trimmer lives.
class MdbSource_t : public Source_t {
 public:
  explicit MdbSource_t(const MDB_mdr_file_type& context) : m_mdr(context) {}
  MDB_mdr_file_type& Context() { return m_mdr; }

  bool IsOpen() const override;
  int Read(std::int64_t position, void* buffer, std::uint32_t count) override;
  std::uint64_t FileSize() const override;
  const MDB_mdr_section_type& Section(int n) const override;
  bool SortTableOpen() const override;
  std::uint32_t SortFlags() const override;
  int Compare(const char* a, const char* b, std::uint32_t n) const override;
  int ReadRecord5(std::uint32_t n, MDB_mdr5_record_type* out) override;
  int ReadNameRecord(int section, std::uint32_t n, MDB_name_record_type* out) override;
  int ReadRecord9(std::uint32_t n, MDB_mdr9_record_type* out) override;
  int ReadText(const MDB_mdr_record_ref_type& record, int type, char* buffer, std::uint32_t size,
               std::uint32_t flags) override;
  int ResolvePlace(std::uint32_t mapIndex, std::uint32_t place, std::uint32_t placeBytes, std::int32_t* city,
                   std::int32_t* region, std::int32_t* country) override;
  int ReadTableLayouts(MDB_mdr_table_layouts_type* out) override;
  int ReadRegion(std::uint32_t n, MDB_mdr23_record_type* out) override;
  int ReadCountry(std::uint32_t n, MDB_mdr24_record_type* out) override;
  int ReadPlaceName(int section, std::uint32_t n, MDB_mdr28_record_type* out) override;
  int ResolveRegion(std::uint32_t mapIndex, std::uint32_t place, std::int32_t* region, std::int32_t* country) override;
  int OpenBitStream(std::uint32_t position, std::uint32_t skip, MDB_bit_stream_type* stream) override;
  void KeepMaps(bool keep) override;

 private:
  MDB_mdr_file_type m_mdr;
};

}  // namespace mdr
