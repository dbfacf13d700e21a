// Every reader of a document that comes from outside the program, each with
// a document of its own kind made hostile: a document type declaration whose
// entity is named a thousand times, nesting a hundred thousand levels deep,
// an element too wide, a token too long, a tree too large. Each is a failed
// document of its reader, told in a moment and within little memory, never
// the fatal dialog.
#include "AFX_Resources.h"
#include "CpuTime.h"
#include "GDB_Database.h"
#include "GDX_DriveFinders.h"
#include "GPD_Document.h"
#include "LoopbackServer.h"
#include "NET_Exceptions.h"
#include "NET_ServerSession.h"
#include "PLM_PdaStatusFile.h"
#include "ScriptedMessageBox.h"
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "TempDir.h"
#include "UPD_Updater.h"
#include "WIN_Path.h"
#include "XML_Exception.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The most memory one process may have held at once, in kilobytes, since
// the last ResetPeakMemory.
long PeakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A document of one kind with two places filled in: text, where a value of
// any length is valid, and nest, where elements of another namespace stand:
// valid in extensions, and where only text is valid, told so only once the
// element that holds them ends.
struct Kind_t {
  const char* name;
  const char* root;  // the root element's name
  bool tree;         // read as a tree, not streamed
  std::string (*document)(const std::string& text, const std::string& nest);
  // Reads the document as its reader does; true when the reader fails it as
  // it fails any document it cannot use.
  std::function<bool(const std::string& bytes)> fails;
};

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

class OutsideDocuments : public testing::Test {
 protected:
  void SetUp() override {
    zrtest::ClearProxyVariables();
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }

  // The file at path holds the bytes.
  std::wstring Put(const std::string& name, const std::string& bytes) {
    return win::FromFileSystemPath(dir.Write(name, bytes).string());
  }

  tst::TempDir_t dir;
  zrtest::LoopbackServer_t server;
  tst::ScriptedMessageBox_t boxes;
};

TEST_F(OutsideDocuments, EveryReaderRefusesAHostileDocument) {
  const std::vector<Kind_t> kinds = {
      {"a unit's description file, read at every device search", "Device", true,
       [](const std::string& text, const std::string& nest) {
         return "<Device xmlns=\"http://www.daviza.com/xmlschemas/DavizaDevice/v2\">"
                "<Model><PartNumber>TRV-00990-02</PartNumber><SoftwareVersion>205</SoftwareVersion>"
                "<Description>" + text + "</Description><Extensions>" + nest + "</Extensions></Model>"
                "<Id>17</Id></Device>\n";
       },
       [this](const std::string& bytes) { return !gdx::IsValidDeviceFile(Put("DavizaDevice.xml", bytes)); }},
      {"the update server's answer", "Responses", true,
       [](const std::string& text, const std::string& nest) {
         return "<Responses xmlns=\"http://www.daviza.com/xmlschemas/ZiDorazazuVerare/v2\"><Response><RequestedPartNumber>006-A2173-00</RequestedPartNumber>"
                "<Update><Version><VersionMajor>9</VersionMajor><VersionMinor>0</VersionMinor>"
                "<BuildMajor>0</BuildMajor><BuildMinor>0</BuildMinor><BuildType>Release</BuildType></Version>"
                "<ChangeDescriptionFile>" + text + nest + "</ChangeDescriptionFile>"
                "<UpdateFile><Location>http://127.0.0.1:1/z.bin</Location><Size>1</Size></UpdateFile>"
                "</Update></Response></Responses>\n";
       },
       [this](const std::string& bytes) {
         server.SetHandler([bytes](const zrtest::HttpRequest_t&) {
           return zrtest::HttpAnswer_t{200, bytes, "text/xml", 0, nullptr};
         });
         net::ServerSession_t session(L"Zirareroz", L"1.0", L"127.0.0.1", server.GetPort(), L"127.0.0.1", 0);
         try {
           upd::SendRequests(session, upd::BuildRequests(0x409));
         } catch (const net::InvalidResponse_t&) {
           return true;
         }
         return false;
       }},
      {"a GPX document of the user's", "gpx", false,
       [](const std::string& text, const std::string& nest) {
         return "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" "
                "creator=\"Quillon\"><wpt lat=\"47.5\" lon=\"8.25\"><name>" + text + "</name><extensions>" + nest +
                "</extensions></wpt></gpx>\n";
       },
       [this](const std::string& bytes) {
         gdb::Database_t database(L"", 30);
         try {
           gpx::ReadGpxFile(Put("points.gpx", bytes), database);
         } catch (const gpx::InvalidGpxFile_t&) {
           return true;
         }
         return false;
       }},
      {"a handheld's status file", "PdaStatus", true,
       [](const std::string& text, const std::string& nest) {
         return "<PdaStatus xmlns=\"http://www.daviza.com/xmlschemas/PdaStatus/v1\">"
                "<ProtocolCapabilities><Application Id=\"10\"/></ProtocolCapabilities>"
                "<ProductData><ProductId>412</ProductId><SoftwareVersion>250</SoftwareVersion>"
                "<ProductDescription>" + text + nest + "</ProductDescription></ProductData>"
                "<UnitId>7</UnitId></PdaStatus>\n";
       },
       [this](const std::string& bytes) {
         plm::PdaStatusFile_t file(plm::PdaStatusFile_t::FromPath_t{}, Put("PdaStatus.xml", bytes));
         try {
           file.Load();
         } catch (const xml::Exception_t&) {
           return true;
         }
         return false;
       }},
      {"a map bundle's description", "MapProduct", true,
       [](const std::string& text, const std::string& nest) {
         return "<MapProduct xmlns=\"http://www.daviza.com/xmlschemas/MapProduct/v1\">"
                "<Name>" + text + nest + "</Name><DataFormat>NT</DataFormat>"
                "<SubProduct><Name>Vell</Name><ID>1</ID><BaseMap>b.img</BaseMap><TDB>v.tdb</TDB>"
                "<Directory>v</Directory></SubProduct></MapProduct>\n";
       },
       [this](const std::string& bytes) {
         Put("bundle/info.xml", bytes);
         try {
           tdb::MapBundle_t bundle(win::FromFileSystemPath(dir.Path("bundle").string()) + L"/");
         } catch (const tdb::BadProductInstallation_t&) {
           return true;
         }
         return false;
       }},
  };

  // An entity of 30,000 characters, named 900 times: 27 million characters
  // from a file of 33 kB.
  std::string named;
  for (int i = 0; i < 900; ++i) named += "&e;";
  // 700 kB, within the cap of the server's answer.
  std::string nest = "<n xmlns=\"urn:example:other\">";
  for (int i = 1; i < 100000; ++i) nest += "<n>";
  for (int i = 0; i < 100000; ++i) nest += "</n>";
  const auto other = [](const std::string& inside, const std::string& content = "") {
    return "<n xmlns=\"urn:example:other\"" + inside + ">" + content + "</n>";
  };
  std::string attributes;
  for (int i = 0; i < 300; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  std::string declarations;
  for (int i = 0; i < 70; ++i) declarations += " xmlns:p" + std::to_string(i) + "=\"urn:p\"";
  // 1.2 MB of elements: a stream reads them, a tree does not.
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "<n>" + std::string(1000, 'm') + "</n>";
  const struct {
    const char* what;
    std::string subset, text, nest;  // no subset: no DOCTYPE
    bool treeOnly;
  } shapes[] = {
      {"a DOCTYPE with an internal entity", "[<!ENTITY e \"" + std::string(30000, 'x') + "\">]", named, "", false},
      {"100,000 levels", "", "Vell", nest, false},
      {"300 attributes", "", "Vell", other(attributes), false},
      {"70 namespace declarations", "", "Vell", other(declarations), false},
      {"a name of 2,000 bytes", "", "Vell", "<n" + std::string(2000, 'n') + " xmlns=\"urn:example:other\"/>", false},
      {"a value of 100 kB", "", "Vell", other(" a=\"" + std::string(100000, 'v') + "\""), false},
      {"a text of 300 kB", "", std::string(300000, 't'), "", false},
      {"a document of 1.2 MB", "", "Vell", other("", many), true},
  };
  for (const Kind_t& kind : kinds) {
    {
      SCOPED_TRACE(std::string(kind.name) + " as it should be");
      EXPECT_FALSE(kind.fails(kDeclaration + kind.document("Vell", "")));
    }
    for (const auto& shape : shapes) {
      // No answer larger than a tree's bound comes through the transfer.
      if (shape.treeOnly && std::string(kind.root) == "Responses") continue;
      SCOPED_TRACE(std::string(kind.name) + ", " + shape.what);
      std::string bytes = kDeclaration;
      if (!shape.subset.empty()) bytes += "<!DOCTYPE " + std::string(kind.root) + " " + shape.subset + ">\n";
      bytes += kind.document(shape.text, shape.nest);
      ResetPeakMemory();
      const long before = PeakMemoryKb();
      const tst::CpuTimer_t timer;
      EXPECT_EQ(kind.fails(bytes), kind.tree || !shape.treeOnly);
      // The costliest refusal (the server's answer nested 100,000 deep)
      // takes 0.6 s of processor time on a loaded machine, 2.1 s seen on a
      // more crowded one; a reader that follows the nesting to its end takes
      // 12 s and more.
      EXPECT_TRUE(timer.Spent().Within(6.0));
      EXPECT_LT(PeakMemoryKb() - before, 256 * 1024);
    }
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

}  // namespace
