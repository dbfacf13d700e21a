// Prefix-coded geometry of extended lines and areas.
#pragma once

#include "MDB_Map.h"
#include "MDB_Objects.h"

#include <cstdint>

// Widens the box by a point; longitudes compare modulo 2^32, so a box may
// cross 180 degrees.
void MDB_grow_box(MDB_box_type* box, const MDB_point_type& point);

// Appends the points of an extended line or area to the object's points
// (its start point already there) and widens its box. wanted: bits 0-14 the
// number of points (fewer than 2 reads no stream), bit 15 the extra bits go
// into the low bits of the latitude. r: resolution bits; p: extra-precision
// bits. A continuation carries no sign header.
int MDB_decode_extended_geometry(MDB_work_area_tag_type* map, fil::FilePtr_t file, std::uint32_t start,
                                 std::uint32_t r, std::uint32_t p, std::uint32_t length,
                                 MDB_object_record_type* object, std::uint32_t wanted, bool continuation);
