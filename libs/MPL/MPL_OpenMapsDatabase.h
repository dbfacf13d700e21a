// Opening the maps database of an installed product, of one of its images,
// or of a family's index, as an image file (kind 0) or a folder (kind 1).
#pragma once

#include "GLO_AutoPtr.h"
#include "MPL_MapsDatabase.h"
#include "MPL_MediaPrompt.h"
#include "THR_Event.h"

#include <cstdint>
#include <string>

namespace tdb {
class Family_t;
class Product_t;
}  // namespace tdb

namespace mpl {

// The image file on a read-only file medium with that prompting.
MapsDatabase_t OpenImageDatabase(const std::wstring& path, const std::wstring& promptText,
                                 glo::AutoPtr_t<dsk::MediaPrompterIntf_t> prompter, const thr::Event_t& terminate);

// The product's image "<directory>/<image>.img" or folder
// "<directory><image>/"; a missing one is mpl::MapException_t.
MapsDatabase_t OpenMapsDatabase(const tdb::Product_t& product, const std::wstring& imageName,
                                const std::wstring& promptText, glo::AutoPtr_t<dsk::MediaPrompterIntf_t> prompter,
                                const thr::Event_t& terminate);
// The same, asking for the product's disc by name.
MapsDatabase_t OpenMapsDatabaseWithPrompt(const tdb::Product_t& product, const std::wstring& imageName,
                                          const std::wstring& promptAddition);
MapsDatabase_t OpenMapsDatabaseById(std::uint32_t productKey, const std::wstring& imageName,
                                    const std::wstring& promptAddition);
// The product's base map as a whole.
MapsDatabase_t OpenProductDatabase(const tdb::Product_t& product, const std::wstring& promptText);
// The family's index; never prompts. A missing one is fil::MediaUnavailable_t.
MapsDatabase_t OpenMdrDatabase(const tdb::Family_t& family, const thr::Event_t& terminate);

}  // namespace mpl
