// The regions of a map product: leaf regions (map subfiles with their sizes)
// and composite regions grouping others into a tree, read from the 'B' and
// 'L' records of the product's TDB file and kept under their ids.
#pragma once

#include "BIN_istream.h"
#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tdb {

class Region_t;

class RegionDir_t : public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  class RegionNotFound_t : public glo::Exception_t {
   public:
    RegionNotFound_t(const char* sourceFile, std::uint16_t line);
  };
  // The one region a known product lacks until its base map is patched.
  class NeedRidgelineBasemapPatch_t : public RegionNotFound_t {
   public:
    NeedRidgelineBasemapPatch_t(const char* sourceFile, std::uint16_t line);
  };

  RegionDir_t() = default;
  ~RegionDir_t() override;

  // Reads the run of 'B' and 'L' records at the stream's position; a record
  // of another type ends it. Parents come before their children.
  void Read(bin::istream& file);
  // Throws RegionNotFound_t (or NeedRidgelineBasemapPatch_t) for an absent id.
  Region_t* FindRegion(std::uint32_t regionId) const;
  // The sizes of the top-level regions added up.
  std::uint32_t GetTotalSize() const;
  // Adds a region this directory does not own; a duplicate id is ignored.
  void AddRegion(Region_t* region);

  std::uint32_t GetProductKey() const { return m_productKey; }
  void SetProductKey(std::uint32_t key) { m_productKey = key; }
  bool OwnsRegions() const { return m_ownsRegions; }
  const std::map<std::uint32_t, Region_t*>& GetRegions() const { return m_regions; }

 private:
  bool m_ownsRegions = false;
  std::uint32_t m_productKey = 0;
  std::map<std::uint32_t, Region_t*> m_regions;
};

// Four signed values, in file order.
class BoundingBox_t {
 public:
  virtual ~BoundingBox_t() = default;
  std::int32_t values[4] = {0, 0, 0, 0};
};

class Region_t {
 public:
  virtual ~Region_t() = default;
  virtual const std::uint32_t& GetRegionId() const = 0;
  virtual const std::wstring& GetName() const = 0;
  virtual std::uint32_t GetSize() const = 0;
  virtual const std::uint32_t& GetParentId() const = 0;
  virtual const std::uint32_t& GetProductKey() const = 0;
  virtual const BoundingBox_t& GetBounds() const = 0;
  virtual void AddChild(Region_t* region) = 0;
  // Reads a record body; a body that runs short leaves the record failed.
  virtual void Read(bin::istream& record) = 0;
  // Tab-separated text, decimal numbers.
  virtual void WriteText(std::wostream& out) const = 0;
};

class AbstRegion_t : public Region_t {
 public:
  const std::uint32_t& GetRegionId() const override { return m_regionId; }
  const std::wstring& GetName() const override { return m_name; }
  const std::uint32_t& GetParentId() const override { return m_parentId; }
  const std::uint32_t& GetProductKey() const override { return m_productKey; }
  const BoundingBox_t& GetBounds() const override { return m_bounds; }
  // Only composites have children.
  void AddChild(Region_t* region) override;
  void Read(bin::istream& record) override;
  void WriteText(std::wostream& out) const override;
  // By product key, then region id.
  virtual bool LessThan(const AbstRegion_t& other) const;

 protected:
  explicit AbstRegion_t(std::uint32_t productKey) : m_productKey(productKey) {}

 private:
  std::uint32_t m_productKey;
  std::uint32_t m_regionId = 0;
  std::uint32_t m_parentId = 0;
  BoundingBox_t m_bounds;
  std::wstring m_name;
};

class LeafRegion_t : public AbstRegion_t {
 public:
  struct Subfile_t {
    std::uint32_t size;
    std::wstring name;
  };

  explicit LeafRegion_t(std::uint32_t productKey) : AbstRegion_t(productKey) {}
  std::uint32_t GetSize() const override { return m_totalSize; }
  void Read(bin::istream& record) override;
  void WriteText(std::wostream& out) const override;

  std::uint16_t GetValue1() const { return m_value1; }
  std::uint8_t GetValue2() const { return m_value2; }
  std::uint32_t GetValue3() const { return m_value3; }
  const std::vector<std::pair<std::uint8_t, std::uint8_t>>& GetPairs() const { return m_pairs; }
  const std::vector<Subfile_t>& GetSubfiles() const { return m_subfiles; }

 private:
  std::uint16_t m_value1 = 0;
  std::uint32_t m_totalSize = 0;
  std::uint8_t m_value2 = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> m_pairs;
  std::uint32_t m_value3 = 0;
  std::vector<Subfile_t> m_subfiles;
};

class CompositeRegion_t : public AbstRegion_t {
 public:
  explicit CompositeRegion_t(std::uint32_t productKey);
  // The total of the child directory, which holds only regions with a parent.
  std::uint32_t GetSize() const override { return m_children->GetTotalSize(); }
  void AddChild(Region_t* region) override { m_children->AddRegion(region); }
  void WriteText(std::wostream& out) const override;
  const RegionDir_t& GetChildren() const { return *m_children; }

 private:
  glo::SmartPtr_t<RegionDir_t> m_children;
};

}  // namespace tdb
