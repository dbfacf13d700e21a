// The family record and the module's base errors.
#include "TDB_Exception.h"
#include "TDB_Family.h"

#include "WIN_ResString.h"

namespace tdb {

// Every error the user may see has words: without a text of its own, the
// table's for what failed.
Exception_t::Exception_t(const char* sourceFile, std::uint16_t line, const std::wstring& text)
    : glo::Exception_t(sourceFile, line,
                       text.empty() ? win::ResString_t(kDamagedProductText, sourceFile, line).Get() : text) {}

BadProductInstallation_t::BadProductInstallation_t(const char* sourceFile, std::uint16_t line,
                                                   const std::wstring& product, const std::wstring& text)
    : Exception_t(sourceFile, line,
                  text.empty()
                      ? win::ResString_t(kBadInstallationText, sourceFile, line).Format(product, sourceFile, line)
                      : text),
      m_product(product) {}

NoProductsInstalled_t::NoProductsInstalled_t(const char* sourceFile, std::uint16_t line)
    : Exception_t(sourceFile, line, win::ResString_t(kNoProductsText, sourceFile, line).Get()) {}

Family_t::Family_t(std::uint16_t id_, const std::wstring& name_, std::int32_t kind_,
                   const glo::Optional_t<std::wstring>& mdr, const glo::Optional_t<std::wstring>& idx,
                   const glo::Optional_t<std::wstring>& trf, const glo::Optional_t<std::wstring>& typ)
    : id(id_), name(name_), kind(kind_), mdrPath(mdr), idxPath(idx), trfPath(trf), typPath(typ) {
  // The index image is useless without the IDX file that maps into it.
  if (mdrPath.IsSet() && !idxPath.IsSet()) throw BadProductInstallation_t(GLO_HERE, name, std::wstring());
}

}  // namespace tdb
