// The body readers and writers of the binary user-data stream. Every reader
// does nothing on a stream that has failed already, reads into a fresh
// value, marks the stream bad for a value out of range and assigns the
// value only when the stream is still good. Versions come from the
// context's header: the data version decides which fields a body holds and
// the text code page, the format version whether absent optional values
// still carry their bytes. Positions and boxes are the geo readers'.
#pragma once

#include "BIN_ostream.h"
#include "DOC_HeaderStream.h"
#include "GDB_Entries.h"
#include "GDB_Key.h"
#include "GDB_Route.h"
#include "GDB_RoutePreferences.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GLO_Optional.h"
#include "GLO_Time.h"

#include <string>

namespace gdb {

// The ANSI code page below data version 109, UTF-8 from 109 on.
int TextCodePage(const doc::Header_t& header);

void ReadString(doc::HeaderStream_t& context, std::wstring& text);
// A text without its trailing blanks.
void ReadName(doc::HeaderStream_t& context, std::wstring& name);
void ReadOptional(doc::HeaderStream_t& context, glo::Optional_t<double>& value);
void ReadOptional(doc::HeaderStream_t& context, glo::Optional_t<glo::Time_t>& value);
void ReadOptional(doc::HeaderStream_t& context, glo::Optional_t<String_t>& value);
void ReadLinkFiles(doc::HeaderStream_t& context, LinkFiles_t& files);
void ReadSubclassBytes(doc::HeaderStream_t& context, SubclassBytes_t& bytes);

void Read(doc::HeaderStream_t& context, WaypointId_t& key);
void Read(doc::HeaderStream_t& context, Waypoint_t& waypoint);
void Read(doc::HeaderStream_t& context, ContactInfo_t& contact);
void Read(doc::HeaderStream_t& context, RouteId_t& key);
void Read(doc::HeaderStream_t& context, Route_t& route);
void Read(doc::HeaderStream_t& context, RoutePoint_t& point);
void Read(doc::HeaderStream_t& context, Path_t& link);
// The three preference readers need data version 109 or above (glo::Assert_t).
void Read(doc::HeaderStream_t& context, RoutePreferences_t& preferences);
void Read(doc::HeaderStream_t& context, RouteAreaAvoidances_t& areas);
void Read(doc::HeaderStream_t& context, RouteAvoidances_t& avoidances);
void Read(doc::HeaderStream_t& context, TrackId_t& key);
void Read(doc::HeaderStream_t& context, Track_t& track);
void Read(doc::HeaderStream_t& context, Trackpoint_t& point);
void Read(doc::HeaderStream_t& context, Map_t& map);
void Read(doc::HeaderStream_t& context, Volume_t& volume);
void Read(doc::HeaderStream_t& context, Rt0Entry_t& entry);

// Sets the stream's text code page from the header's data version and
// writes the text NUL-terminated.
void WriteString(bin::ostream& out, const doc::Header_t& header, const std::wstring& text);
// The map-entry body with its value list and the closing 0.
void Write(bin::ostream& out, const doc::Header_t& header, const Map_t& map);
// The name and the flag byte.
void Write(bin::ostream& out, const doc::Header_t& header, const Volume_t& volume);
// Eight bytes; missing ones are written as 0xFF.
void WriteSubclassBytes(bin::ostream& out, const SubclassBytes_t& bytes);

}  // namespace gdb
