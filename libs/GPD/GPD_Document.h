// GPX documents: a GPX 1.0 or 1.1 tree held as its bound root element, read
// from and written to XML streams and converted to and from the user-data
// database; and the entry points the device transfers call.
#pragma once

#include <string>

#include "GDB_Database.h"
#include "GLO_AutoPtr.h"
#include "GLO_NonCopyable.h"
#include "GPD_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "XML_Wildcard.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"

namespace gpx {

class DocumentIntf_t : private glo::NonCopyable_t {
 public:
  virtual ~DocumentIntf_t() = default;
  // True while the document holds no root element.
  virtual bool IsEmpty() const = 0;
  // Parses a document of this document's version and takes its root;
  // InvalidGpxFile_t for a root of another kind, which leaves the document
  // as it was. Errors of the XML layer pass through.
  virtual void Read(xml::IStream_t& stream) = 0;
  // The root as a whole document; glo::Assert_t when the document is empty.
  virtual void Write(xml::OStream_t& stream) const = 0;
  // Replaces the root with one built from the database, only once it is complete.
  virtual void FromDatabase(const gdb::Database_t& database) = 0;
  // Adds the waypoints, routes and tracks of the root to the database.
  virtual void ToDatabase(gdb::Database_t& database) const = 0;
};

// The code page in which link addresses are turned into paths: UTF-8 unless
// Read reported the file's own.
class Document_t : public DocumentIntf_t {
 public:
  static constexpr int kUtf8CodePage = 65001;

  bool IsEmpty() const override { return m_root.Get() == nullptr; }
  void Write(xml::OStream_t& stream) const override;
  int GetCodePage() const { return m_codePage; }

 protected:
  Document_t() = default;
  explicit Document_t(const xml::WildcardPtr_t& root) : m_root(root) {}
  // Parses with only this schema map registered, so extension elements stay
  // unbound; takes a root of class Root.
  template <typename Root>
  void ReadRoot(xml::IStream_t& stream, const xml::SchemaMap_t& schemas);
  void SetRoot(const xml::WildcardPtr_t& root) { m_root = root; }
  const xml::WildcardPtr_t& GetRootPtr() const { return m_root; }

 private:
  // The parse hands over the only reference, so the document owns the tree
  // alone; extension elements inside it are shared handles.
  xml::WildcardPtr_t m_root;
  int m_codePage = kUtf8CodePage;
};

class Document11_t : public Document_t {
 public:
  Document11_t() = default;
  explicit Document11_t(const xml::WildcardPtr_t& root);

  void Read(xml::IStream_t& stream) override;
  // A large document is serialised in slices of records, so that its whole
  // DOM never exists at once; the text is that of one serialisation.
  void Write(xml::OStream_t& stream) const override;
  void FromDatabase(const gdb::Database_t& database) override;
  void ToDatabase(gdb::Database_t& database) const override;
  // The text Write gives for the root FromDatabase builds, made one slice at
  // a time, so that only one slice's records exist at once. A failure leaves
  // part of the text in the stream.
  static void WriteDatabase(xml::OStream_t& stream, const gdb::Database_t& database);

  const gpx11::gpxType& GetRoot() const;
  // Records (wpt, rte, trk) per slice.
  static constexpr std::size_t kSliceSize = 500;

  static gpx11::rteType MakeRteType(const gdb::RouteId_t& key, const gdb::Route_t& route,
                                    const gdb::Database_t& database);
  static gpx11::trkType MakeTrkType(const gdb::TrackId_t& key, const gdb::Track_t& track);
  // The same with count of its points from first on.
  static gpx11::trkType MakeTrkType(const gdb::TrackId_t& key, const gdb::Track_t& track,
                                    gdb::Track_t::PointIterator_t first, std::size_t count);
};

class Document10_t : public Document_t {
 public:
  Document10_t() = default;
  explicit Document10_t(const xml::WildcardPtr_t& root);

  void Read(xml::IStream_t& stream) override;
  void FromDatabase(const gdb::Database_t& database) override;
  void ToDatabase(gdb::Database_t& database) const override;

  const gpx10::Gpx_t& GetRoot() const;

  void ImportWaypoint(const gpx10::Wpt_t& wpt, gdb::Database_t& database) const;
  void ImportRoute(const gpx10::Rte_t& rte, gdb::Database_t& database) const;
  void ImportTrack(const gpx10::Trk_t& trk, gdb::Database_t& database) const;
  // A point of a track as the database keeps it.
  static gdb::Trackpoint_t TrackpointOf(const gpx10::TrackPoint_t& trkpt);

  static gpx10::Wpt_t MakeWpt(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint);
  static gpx10::Rte_t MakeRte(const gdb::RouteId_t& key, const gdb::Route_t& route, const gdb::Database_t& database);
  static gpx10::Trk_t MakeTrk(const gdb::TrackId_t& key, const gdb::Track_t& track);
};

// Parses the stream with the schemas of GPX 1.0, 1.1 and the extensions v2
// and v3 and returns the document of the root's version (by its namespace
// and name alone). InvalidGpxFile_t for a file that is missing, unreadable,
// malformed or invalid (with the XML layer's message), or whose root is no
// GPX "gpx" (empty message).
glo::AutoPtr_t<DocumentIntf_t> CreateDocument(xml::IStream_t& stream);
// CreateDocument of the file; a path the XML layer cannot open at all
// throws its xml::Exception_t.
glo::AutoPtr_t<DocumentIntf_t> OpenGpxFile(const std::wstring& path);
// CreateDocument(stream)->ToDatabase(database) with its errors and its
// result, but each record (each point of a route or track) is converted as
// soon as it is read and then dropped. The database is filled only once the
// whole document has been read and found valid.
void ReadGpx(xml::IStream_t& stream, gdb::Database_t& database);
// ReadGpx of the file, as OpenGpxFile opens it.
void ReadGpxFile(const std::wstring& path, gdb::Database_t& database);
// The database as a GPX 1.1 document.
void WriteGpx(xml::OStream_t& stream, const gdb::Database_t& database);
// The document is written beside the file under a temporary name and
// renamed into place, so a failure keeps the old file.
void WriteGpxFile(const std::wstring& path, const gdb::Database_t& database);

// An "href" for a link text: the text itself when it is a URI reference,
// else a "file://" URI made from it (backslashes as slashes); absent when
// the text is empty or neither form is valid.
glo::Optional_t<std::wstring> MakeLinkUri(const std::wstring& text);

}  // namespace gpx
