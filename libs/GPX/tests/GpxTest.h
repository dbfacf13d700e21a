// Helpers shared by the GPX bindings' tests: the four schema maps as the
// POI builder registers them, reading and writing documents as text, the
// fixtures of tests/data, and xmllint against our own schemas.
#pragma once

#include "XML_Document.h"
#include "XML_Exception.h"
#include "XML_IStream.h"
#include "XML_OStream.h"
#include "XML_Resource.h"
#include "WIN_Path.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx3/GPXX3_Schema.h"

#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace gpxtest {

// GPX 1.0, GPX 1.1, extensions v2 and v3.
inline xml::SchemaMap_t AllSchemas() {
  xml::SchemaMap_t schemas;
  for (const xml::SchemaMap_t& map :
       {gpx10::GetSchemaMap(gpx10::kXsdResourceId), gpx11::GetSchemaMap(gpx11::kXsdResourceId),
        gpxx2::GetSchemaMap(gpxx2::kXsdResourceId), gpxx3::GetSchemaMap(gpxx3::kXsdResourceId)}) {
    schemas.insert(map.begin(), map.end());
  }
  return schemas;
}

inline xml::Document_t ReadText(const std::string& text, const xml::SchemaMap_t& schemas = AllSchemas()) {
  const xml::IStringStream_t stream(text, schemas);
  glo::Optional_t<int> codePage;
  xml::WildcardPtr_t root = stream.Read(codePage);
  return xml::Document_t(root, codePage);
}

inline std::string WriteText(const xml::Wildcard_t& root) {
  xml::OStringStream_t out;
  root.WriteDocument(out);
  return out.GetString();
}

// Reads a file as the POI builder does: a file stream to which the schemas are added.
inline xml::Document_t ReadFile(const std::string& path, const xml::SchemaMap_t& schemas = AllSchemas()) {
  xml::IFileStream_t stream(win::FromFileSystemPath(path), xml::SchemaMap_t());
  stream.AddSchemas(schemas);
  glo::Optional_t<int> codePage;
  xml::WildcardPtr_t root = stream.Read(codePage);
  return xml::Document_t(root, codePage);
}

// The message of the xml::Exception_t that reading the text throws.
inline std::wstring ReadError(const std::string& text, const xml::SchemaMap_t& schemas = AllSchemas()) {
  try {
    ReadText(text, schemas);
  } catch (const xml::Exception_t& e) {
    return e.GetMessage();
  }
  return L"(read)";
}

inline std::string FixturePath(const std::string& name) { return std::string(GPX_TEST_DATA) + "/" + name; }

inline std::string Fixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text with the first occurrence of `from` replaced; `from` must occur.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("not in the text: " + from);
  return text.replace(at, from.size(), to);
}

// The text with every occurrence of `from` replaced; `from` must occur.
inline std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("not in the text: " + from);
  for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

inline bool HaveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// Validates the document with xmllint against the schemas we carry; empty
// when it is valid, else xmllint's report.
inline std::string Xmllint(const std::string& document) {
  const tst::TempDir_t dir;
  std::string imports;
  for (const auto& [namespaceUri, id] : {std::pair{gpx10::NamespaceUri(), gpx10::kXsdResourceId},
                                         std::pair{gpx11::NamespaceUri(), gpx11::kXsdResourceId},
                                         std::pair{gpxx2::NamespaceUri(), gpxx2::kXsdResourceId},
                                         std::pair{gpxx3::NamespaceUri(), gpxx3::kXsdResourceId}}) {
    const std::string file = std::to_string(id) + ".xsd";
    dir.Write(file, xml::ReadCustomResource(id, L"XSD"));
    imports += "  <xs:import namespace=\"" + std::string(namespaceUri.begin(), namespaceUri.end()) +
               "\" schemaLocation=\"" + file + "\"/>\n";
  }
  const auto schema =
      dir.Write("all.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n" + imports + "</xs:schema>\n");
  const auto path = dir.Write("document.gpx", document);
  const auto report = dir.Path("report.txt");
  const std::string command = "xmllint --noout --nonet --schema '" + schema.string() + "' '" + path.string() +
                              "' 2>'" + report.string() + "'";
  if (std::system(command.c_str()) == 0) return std::string();
  std::ifstream in(report);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) + "\n" + document;
}

}  // namespace gpxtest
