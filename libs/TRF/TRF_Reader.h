// File-level readers of a traffic file: header, country records, map ids,
// sized indices, labels and map infos.
#pragma once

#include "TRF_Records.h"

namespace trf {

enum LabelKind_t { kPlainLabel = 0, kRoadMainLabel = 1 };

void ReadHeader(MDB_trf_file_type& trf, Header_t& header);
Country_t ReadCountryRecord(MDB_trf_file_type& trf, std::uint16_t index);
void ReadMapIds(MDB_trf_file_type& trf, std::vector<std::uint32_t>& ids);
// The stored index + 1.
void ReadSizedIndex(Stream_t& stream, std::uint32_t count, std::int64_t& out);
void ReadLabelString(Stream_t& stream, std::string& out);
void ReadLabelList(MDB_trf_file_type& trf, Stream_t& stream, LabelSet_t& set, InfoRecordBase_t::LabelList_t& list,
                   bool aligned, int kind);
// recordStart: where the info record begins; an entry without an explicit
// map index belongs to the map whose range holds it.
void ReadMapInfos(MDB_trf_file_type& trf, Stream_t& stream, std::uint16_t& flags, std::uint8_t& extra,
                  std::vector<InfoRecordBase_t::MapInfo_t>& infos, std::uint32_t recordStart);
// The entry size of the short encoding; reads the extra byte when present.
std::uint32_t CheckMapInfoSize(MDB_trf_file_type& trf, Stream_t& stream, std::uint16_t mapInfoFlags);
// The map index whose range holds the info table position.
std::uint32_t FindMapIndex(MDB_trf_file_type& trf, std::uint32_t position);

}  // namespace trf
