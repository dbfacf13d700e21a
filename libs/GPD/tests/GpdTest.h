// Helpers of the GPX documents' tests: fixtures, documents as text, a fresh
// database, and xmllint against the schemas we carry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "GDB_Database.h"
#include "GPD_Document.h"
#include "TempDir.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "XML_Resource.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx3/GPXX3_Schema.h"

namespace gpdtest {

inline std::string FixturePath(const std::string& name) { return std::string(GPD_TEST_DATA) + "/" + name; }

inline std::string Fixture(const std::string& name) { return tst::ReadFile(FixturePath(name)); }

// Waypoint names are generated as "WPT001", "WPT002", ...
inline gdb::Database_t NewDatabase() { return gdb::Database_t(L"WPT", 30); }

// The stream ends with this call while the document lives on in the caller's pointer. Unusable
// input throws gpx::InvalidGpxFile_t from here.
inline glo::AutoPtr_t<gpx::DocumentIntf_t> Parse(const std::string& text) {
  xml::IStringStream_t stream(text, xml::SchemaMap_t());
  return gpx::CreateDocument(stream);
}

// Parsing finishes before the database is touched, so text that Parse refuses leaves it as it was.
inline void Import(const std::string& text, gdb::Database_t& database) { Parse(text)->ToDatabase(database); }

// The document must have been filled by a read or from a database first: writing an empty one
// throws glo::Assert_t.
inline std::string Text(const gpx::DocumentIntf_t& document) {
  xml::OStringStream_t out;
  document.Write(out);
  return out.GetString();
}

inline std::string WriteGpx11(const gdb::Database_t& database) {
  xml::OStringStream_t out;
  gpx::WriteGpx(out, database);
  return out.GetString();
}

// Empty when xmllint finds the document valid against our four schemas,
// else its report and the document.
inline std::string Xmllint(const std::string& document) {
  const tst::TempDir_t dir;
  std::string imports;
  for (const auto& [namespaceUri, id] : {std::pair{gpx10::NamespaceUri(), gpx10::kXsdResourceId},
                                         std::pair{gpx11::NamespaceUri(), gpx11::kXsdResourceId},
                                         std::pair{gpxx2::NamespaceUri(), gpxx2::kXsdResourceId},
                                         std::pair{gpxx3::NamespaceUri(), gpxx3::kXsdResourceId}}) {
    // Named by resource id, so an id of 101 gives "101.xsd"; distinct ids keep the schemas from
    // overwriting each other.
    const std::string file = std::to_string(id) + ".xsd";
    dir.Write(file, xml::ReadCustomResource(id, L"XSD"));
    imports += "  <xs:import namespace=\"" + std::string(namespaceUri.begin(), namespaceUri.end()) +
               "\" schemaLocation=\"" + file + "\"/>\n";
  }
  // xmllint takes a single schema, so this one, without a target namespace, imports the four.
  // Their relative locations resolve because all of them lie in the same folder.
  const auto schema =
      dir.Write("all.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n" + imports + "</xs:schema>\n");
  const auto path = dir.Write("document.gpx", document);
  const auto report = dir.Path("report.txt");
  const std::string command =
      "xmllint --noout --nonet --schema '" + schema.string() + "' '" + path.string() + "' 2>'" + report.string() + "'";
  // Any other status counts as a failure, including that of a shell that cannot run xmllint.
  if (std::system(command.c_str()) == 0) return std::string();
  // The added newline keeps the result non-empty even when the report is empty, so a comparison
  // with "" still fails.
  return tst::ReadFile(report) + "\n" + document;
}

// How often the text occurs.
inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes behind each match, so matches never overlap: "aa" in "aaaa" is found at 0
  // and 2 and counts 2. The text sought must not be empty, as its length is the step that moves
  // the search on.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace gpdtest
