// Helpers of the device description tests: the fixtures of tests/data,
// results written as text so that one table can hold them, and xmllint
// against the schemas we carry.
#pragma once

#include "GDX_DavizaDeviceFile.h"
#include "GDX_Exception.h"
#include "GLO_StringConv.h"
#include "WIN_Path.h"

#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace gdxtest {

inline std::string FixturePath(const std::string& name) { return std::string(GDX_TEST_DATA) + "/" + name; }
inline std::wstring WFixturePath(const std::string& name) { return win::FromFileSystemPath(FixturePath(name)); }

inline std::string Fixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::wstring Text(const std::set<int>& ids) {
  std::wstring text = L"{";
  for (const int id : ids) text += (text.size() > 1 ? L"," : L"") + std::to_wstring(id);
  return text + L"}";
}

inline std::wstring Text(const std::vector<std::wstring>& list) {
  std::wstring text;
  for (const std::wstring& item : list) text += (text.empty() ? L"" : L" | ") + item;
  return text;
}

inline std::wstring Text(const glo::Optional_t<std::wstring>& value) {
  return value.IsSet() ? L"'" + value.Get() + L"'" : L"(none)";
}

// The result of the call, or the kind of exception it throws.
inline std::wstring Outcome(const std::function<std::wstring()>& call) {
  try {
    return call();
  } catch (const gdx::InvalidDavizaDeviceFile_t&) {
    return L"throws InvalidDavizaDeviceFile_t";
  } catch (const glo::Assert_t&) {
    return L"throws Assert_t";
  } catch (const glo::CommunicationsError_t&) {
    return L"throws CommunicationsError_t";
  }
}

inline bool HaveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// Empty when xmllint finds the document valid against the four schemas we
// carry (tests/data/all.xsd imports them); else its report.
inline std::string Xmllint(const std::string& document) {
  const tst::TempDir_t dir;
  const auto path = dir.Write("DavizaDevice.xml", document);
  const auto report = dir.Path("report.txt");
  const std::string command = "xmllint --noout --nonet --schema '" + FixturePath("all.xsd") + "' '" + path.string() +
                              "' 2>'" + report.string() + "'";
  if (std::system(command.c_str()) == 0) return std::string();
  std::ifstream in(report);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace gdxtest
