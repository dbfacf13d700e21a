// A build over a private input folder, with scripted message boxes.
#pragma once

#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_ResString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const poi::POI_t& PoiOf(const geo::LocationPtr_t& item) { return dynamic_cast<const poi::POI_t&>(*item); }

// Every point of a group, in tree order.
std::vector<const poi::POI_t*> Points(const poi::PoiDb_t& group) {
  geo::SpatialIndex_t::Items_t items;
  group.GetIndex().CollectInBox(group.GetIndex().GetBox(), items);
  std::vector<const poi::POI_t*> points;
  for (const auto& item : items) points.push_back(&PoiOf(item));
  return points;
}

class BuildTest : public testing::Test {
 protected:
  void SetUp() override { poi::Registry_t::Instance().GetUnitsValue().Set(mat::Metric); }
  std::wstring Folder() const { return m_dir.Path().wstring(); }
  void Scan() { m_vlx.SetInputFolder(Folder()); }
  std::wstring Message(std::uint32_t id, const std::vector<std::wstring>& args = {}) const {
    return args.empty() ? win::ResString_t(id, GLO_HERE).Get() : win::ResString_t(id, GLO_HERE).Format(args, GLO_HERE);
  }

  tst::TempDir_t m_dir;
  tst::ScriptedMessageBox_t m_boxes;
  poi::VlxFile_t m_vlx;
};

}  // namespace
