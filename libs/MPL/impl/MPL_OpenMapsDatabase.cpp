/*
 * Opens maps databases for products and for a family's map directory, choosing by kind: 0 is a
 * disk image, 1 a folder. The product variants differ in how much the caller supplies, and those
 * taking an image name end in OpenMapsDatabase. Images are opened through OpenImageDatabase, which
 * ties their block caches to one shared budget. Several of the functions turn low-level failures
 * into exceptions that name the product, family or image.
 */
#include "MPL_OpenMapsDatabase.h"

#include "DSK_Cache.h"
#include "DSK_Disk.h"
#include "DSK_Partition.h"
#include "FIL_FileError.h"
#include "MPL_CachedFileTesting.h"
#include "MPL_Exception.h"
#include "MPL_FileMedia.h"
#include "MPL_MapsDatabaseImage.h"
#include "TDB_Family.h"
#include "TDB_Product.h"
#include "TDB_ProductDir.h"
#include "WIN_Error.h"
#include "WIN_ResString.h"

namespace mpl {

namespace {

constexpr std::uint32_t kInsertDiskText = 6663;
constexpr std::uint32_t kCacheBlocks = 64;

glo::AutoPtr_t<dsk::MediaPrompterIntf_t> NewPrompter() {
  return glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(new dsk::MediaPrompter_t());
}

std::wstring FamilyLines(const tdb::Family_t& family) {
  return L"Family: " + std::to_wstring(family.id) + L"\nMdr file name: " + family.mdrPath.Get() + L"\n";
}

// The budget that the block caches of the images opened here share.
constexpr std::uint64_t kImageCacheBytes = 16u << 20;

}  // namespace

dsk::CacheBudget_t& ImageBlockBudget() {
  // Never destroyed: images kept by objects of the run outlive the others.
  static auto* budget = new dsk::CacheBudget_t(kImageCacheBytes);
  return *budget;
}

MapsDatabase_t OpenImageDatabase(const std::wstring& path, const std::wstring& promptText,
                                 glo::AutoPtr_t<dsk::MediaPrompterIntf_t> prompter, const thr::Event_t& terminate) {
  glo::SmartPtr_t<dsk::Media_t> media(
      new FileMedia_t(FileMedia_t::Params_t{path, true, promptText, std::move(prompter), terminate}));
  glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(media, kCacheBlocks));
  // The images held at once (a product's leaves, kept for a trim) cache
  // their blocks within one budget, not each its own.
  if (dsk::PrivPartition_t* partition = disk->GetPartition(0)) partition->GetCache().ShareBudget(&ImageBlockBudget());
  return MapsDatabase_t(MapsDatabaseImage_t(disk));
}

MapsDatabase_t OpenMapsDatabase(const tdb::Product_t& product, const std::wstring& imageName,
                                const std::wstring& promptText, glo::AutoPtr_t<dsk::MediaPrompterIntf_t> prompter,
                                const thr::Event_t& terminate) {
  try {
    // Kind 0 is an .img file and can ask for its disc; kind 1 is a folder and uses neither the
    // prompt text nor the prompter.
    if (product.kind == 0) {
      return OpenImageDatabase(product.directoryPath + L"/" + imageName + L".img", promptText, std::move(prompter),
                               terminate);
    }
    GLO_ASSERT(product.kind == 1);
    return MapsDatabase_t(MapsDatabaseBundle_t(product.directoryPath + imageName + L"/"));
  } catch (const win::FileNotFound_t&) {
    // Only a missing file or folder is reworded, with the product and path added. Other
    // exceptions, such as one for media that is unavailable, reach the caller unchanged.
    throw MapException_t(GLO_HERE, L"File not found looking for image " + imageName + L"\nProduct id: " +
                                       std::to_wstring(product.key) + L"\nPath: " + product.directoryPath + L"\n");
  }
}

MapsDatabase_t OpenMapsDatabaseWithPrompt(const tdb::Product_t& product, const std::wstring& imageName,
                                          const std::wstring& promptAddition) {
  // The product name is formatted into the resource text, and promptAddition is appended
  // afterwards, so it is not treated as part of the format.
  const std::wstring text = win::ResString_t(kInsertDiskText, GLO_HERE).Format(product.name, GLO_HERE) + promptAddition;
  // The event is created here and not handed back, so callers that need to signal termination must
  // use OpenMapsDatabase with their own.
  return OpenMapsDatabase(product, imageName, text, NewPrompter(), thr::Event_t(true, false));
}

MapsDatabase_t OpenMapsDatabaseById(std::uint32_t productKey, const std::wstring& imageName,
                                    const std::wstring& promptAddition) {
  const tdb::Product_t* product = nullptr;
  try {
    product = &tdb::ProductDir_t::Instance().GetProduct(productKey);
  } catch (const tdb::ProductDir_t::ProductNotFound_t& e) {
    // An unknown key becomes a MapException_t like a missing image, so callers can handle both
    // failures in one place.
    throw MapException_t(GLO_HERE, e.GetMessage() + L"Image: " + imageName + L"\n");
  }
  GLO_ASSERT(product != nullptr);
  return OpenMapsDatabaseWithPrompt(*product, imageName, promptAddition);
}

// Opens baseMapPath itself, without an image name. Nothing is translated here, so a missing folder
// reaches the caller as win::FileNotFound_t.
MapsDatabase_t OpenProductDatabase(const tdb::Product_t& product, const std::wstring& promptText) {
  if (product.kind == 1) return MapsDatabase_t(MapsDatabaseBundle_t(product.baseMapPath));
  GLO_ASSERT(product.kind == 0);
  return OpenImageDatabase(product.baseMapPath, promptText, NewPrompter(), thr::Event_t(true, false));
}

MapsDatabase_t OpenMdrDatabase(const tdb::Family_t& family, const thr::Event_t& terminate) {
  GLO_ASSERT(family.mdrPath.IsSet());
  try {
    // The mdrPath is used as a folder for kind 1 and as an image file for kind 0.
    if (family.kind == 1) return MapsDatabase_t(MapsDatabaseBundle_t(family.mdrPath.Get()));
    GLO_ASSERT(family.kind == 0);
    // No prompt text: a missing index is reported, never asked for.
    return OpenImageDatabase(family.mdrPath.Get(), std::wstring(), NewPrompter(), terminate);
  } catch (const win::FileNotFound_t&) {
    // A missing file is reported as the same type that unavailable media gives, so callers have
    // one exception to catch. The handler below does not see this throw, so the family lines are
    // not added twice.
    throw fil::MediaUnavailable_t(GLO_HERE, L"Error finding MDR image file.\n" + FamilyLines(family));
  } catch (fil::MediaUnavailable_t& e) {
    // Caught by non-const reference and rethrown with a bare throw, so the added text stays on the
    // original exception and its type is kept.
    e.AppendMessage(L"Error opening map directory image.\n" + FamilyLines(family));
    throw;
  }
}

}  // namespace mpl
