#include "GDX_DataCardProgrammer.h"

#include "GDB_Database.h"

namespace gdx {

DataCardProgrammer_t::DataCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName)
    : m_name(name),
      m_deviceName(deviceName),
      m_capabilities{CapMapSetImg1ToUnit,   CapMapSetImg2ToUnit, CapWaypointsToUnit,  CapRoutesToUnit,
                     CapTracksToUnit,       CapMapsFromUnit,     CapWaypointsFromUnit, CapRoutesFromUnit,
                     CapTracksFromUnit,     CapMapSupport} {}

DataCardProgrammer_t::~DataCardProgrammer_t() = default;

AvtnCardProgrammer_t::AvtnCardProgrammer_t(const std::wstring& name, const std::wstring& deviceName)
    : m_name(name), m_deviceName(deviceName), m_capabilities{CapA901D902} {}

}  // namespace gdx
