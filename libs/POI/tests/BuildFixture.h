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

// Every point of a group, in tree order.
std::vector<poi::POI_t> Points(const poi::PoiDb_t& group) {
  poi::PoiDb_t::Index_t::Items_t items;
  group.GetIndex().CollectInBox(group.GetIndex().GetBox(), items);
  std::vector<poi::POI_t> points;
  for (const auto& item : items) points.push_back(group.GetPoint(item));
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
  // What follows a message about a point file: the line and why it was refused.
  std::wstring Why(std::size_t line, std::uint32_t cause) const {
    return L"\n\n" + Message(11331, {std::to_wstring(line), Message(cause)});
  }

  tst::TempDir_t m_dir;
  tst::ScriptedMessageBox_t m_boxes;
  poi::VlxFile_t m_vlx;
};

}  // namespace
