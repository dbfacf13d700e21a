// Description files of the simulated units the tests of several modules use.
#pragma once

#include <string>

namespace tst {

// The description file (version 2) of the mass-storage unit "Tervane Hike
// 2", which keeps custom POIs in folder (a path on the unit).
inline std::string HikeDescription(const std::string& folder) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Device xmlns="http://www.daviza.com/xmlschemas/DavizaDevice/v2">
  <Model><PartNumber>TRV-00512-00</PartNumber><SoftwareVersion>310</SoftwareVersion>
    <Description>Tervane Hike</Description></Model>
  <Id>4242</Id>
  <DisplayName>Tervane Hike 2</DisplayName>
  <MassStorageMode>
    <DataType><Name>CustomPOI</Name>
      <File><Specification><Identifier>VLX0.0</Identifier></Specification>
        <Location><Path>)" + folder + R"(</Path><BaseName>custom</BaseName><FileExtension>vlx</FileExtension></Location>
        <TransferDirection>InputToUnit</TransferDirection></File>
    </DataType>
    <UpdateFile><PartNumber>TRV-00512-00</PartNumber><Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile>
  </MassStorageMode>
</Device>
)";
}

}  // namespace tst
