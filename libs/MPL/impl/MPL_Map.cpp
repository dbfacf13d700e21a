// Open maps over the map-image reader, and traffic files by path.
#include "MPL_Map.h"

#include "GLO_StringConv.h"
#include "MPL_CachedFile.h"
#include "MPL_Exception.h"
#include "MPL_Locale.h"
#include "MPL_MdbGetLanguage.h"
#include "TDB_Family.h"
#include "WIN_Locale.h"
#include "WIN_SplitPath.h"

namespace mpl {

namespace {
// The reader takes narrow names, so wide map, sort and traffic file names pass through here first.
std::string Ascii(const std::wstring& text) {
  return glo::WideToNarrow(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAsciiCodePage())));
}
}  // namespace

Map_t::Map_t() : m_language(win::GetUserDefaultLocale()) {}

Map_t::Map_t(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
             const std::wstring& sortName)
    : Map_t() {
  Open(mapKey, database, mapName, sortName);
}

Map_t::Map_t(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
             const MDB_sort_context_type& sort)
    : Map_t() {
  OpenWithSortContext(mapKey, database, mapName, sort);
}

Map_t::Map_t(const Map_t& other)
    : m_key(other.m_key), m_workArea(other.m_workArea), m_language(other.m_language), m_name(other.m_name) {}

Map_t& Map_t::operator=(const Map_t& other) {
  if (this == &other) return *this;
  m_key = other.m_key;
  m_language = other.m_language;
  // This local handle is taken before Release drops the old area, so the new one is already held
  // while the old one goes.
  const MapWorkAreaPtr_t shared = other.m_workArea;
  Release();
  m_workArea = shared;
  return *this;
}

Map_t::~Map_t() = default;

void Map_t::Release() { m_workArea = MapWorkAreaPtr_t(); }

// Returns the reader's result code instead of throwing. On failure the new work area stays in
// place, because both callers still need its place to check for a shortage of descriptors.
int Map_t::OpenArea(std::uint32_t mapKey, const MapsDatabase_t& database, const std::string& mapName,
                    const char* sortName) {
  InstallMapLanguage();
  Release();
  m_workArea = MapWorkAreaPtr_t(new MapWorkArea_t);
  m_key = mapKey;
  FileLocation_t where;
  where.database = database;
  where.familyId = tdb::FamilyIdOf(mapKey);
  // The work area owns the location whose pointer the reader is given, so the two last equally
  // long.
  m_workArea->place = std::make_unique<ReaderLocation_t>(where);
  return MDB_open_map(m_workArea.Get(), mapName.c_str(), sortName, m_workArea->place->Get());
}

void Map_t::Open(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
                 const std::wstring& sortName) {
  const std::string name = Ascii(mapName);
  const std::string sort = Ascii(sortName);
  // An empty sort name reaches the reader as null, not as an empty string.
  const int rc = OpenArea(mapKey, database, name, sort.empty() ? nullptr : sort.c_str());
  if (rc != 0) {
    // Checked before the general throw, so that running out of descriptors can be reported as such
    // rather than as a bad map.
    m_workArea->place->CheckDescriptors(GLO_HERE);
    throw MdbException_t(GLO_HERE, rc,
                         L"Image: " + database.GetLocation() + L"\nMap: " + mapName + L"\nSort: " + sortName + L"\n");
  }
  Finish();
}

void Map_t::OpenWithSortContext(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
                                const MDB_sort_context_type& sort) {
  const int rc = OpenArea(mapKey, database, Ascii(mapName), nullptr);
  if (rc != 0) {
    m_workArea->place->CheckDescriptors(GLO_HERE);
    throw MdbException_t(GLO_HERE, rc, L"Image: " + database.GetLocation() + L"\nMap: " + mapName + L"\n");
  }
  // Assigned only after a successful open, since OpenArea starts from a fresh work area and would
  // lose anything set earlier.
  m_workArea->sort = sort;
  Finish();
}

// Last step of both ways of opening; it reads the label header, so the map must already be open.
void Map_t::Finish() {
  MDB_work_area_tag_type& area = *m_workArea;
  // Written back into the header, so GetCodePage also reports 1252 for a map that names none.
  if (area.lblHeader.codePage == 0) area.lblHeader.codePage = 1252;
  m_language = glo::Locale_t(LanguageOfCodePage(area.lblHeader.codePage));
  m_workArea->filters.points.SetInclude();
  m_workArea->filters.lines.SetInclude();
  m_workArea->filters.areas.SetInclude();
}

MDB_work_area_tag_type& Map_t::GetWorkArea() const {
  GLO_ASSERT(m_workArea);
  return *m_workArea;
}

std::uint32_t Map_t::GetId() const {
  GLO_ASSERT(IsOpen());
  return m_workArea->mapId;
}

std::uint16_t Map_t::GetCodePage() const { return GetWorkArea().lblHeader.codePage; }

void Map_t::GiveUpBlocks() const {
  if (!m_workArea) return;
  MapWorkArea_t& area = *m_workArea;
  // The cast gives null for a file that is not a CachedFile_t, and such files are passed over.
  for (const fil::FilePtr_t* file : {&area.tre, &area.rgn, &area.lbl, &area.net[0], &area.net[1], &area.nod[0],
                                     &area.nod[1], &area.srt, &area.dem.file}) {
    if (auto* cached = dynamic_cast<CachedFile_t*>(file->Get())) cached->GiveUpBlocks();
  }
  // The leaf's image, read through its own cache of blocks.
  if (area.place && area.location.database) {
    // The static_cast relies on every database set in location being a ReaderDatabase_t.
    static_cast<ReaderDatabase_t*>(area.location.database)->GetDatabase().GiveUpBlocks();
  }
}

// Located by folder instead of by maps database: drive and directory go into the location, and
// only the file name with its extension goes to the reader.
TrafficFile_t::TrafficFile_t(const std::wstring& path) {
  const win::SplitPath_t split(path);
  FileLocation_t where;
  where.folder = split.Drive() + split.Directory();
  m_place = std::make_unique<ReaderLocation_t>(where);
  MDB_read_trf_header(this, m_place->Get(), Ascii(split.FileName() + split.Extension()).c_str());
}

TrafficFile_t::~TrafficFile_t() {
  // The reader closes the file while the handle is still set; only then is the handle cleared.
  MDB_close_trf_file(this);
  file = {};
}

}  // namespace mpl
