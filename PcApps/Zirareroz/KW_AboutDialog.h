// The About box of the system menu: the program's name and version, and
// its copyright line.
#pragma once

#include "GLO_NonCopyable.h"
#include "ui.h"

namespace kw {

class AboutDialog_t : public ui::Dialog_t, public glo::NonCopyable_t {
 public:
  static constexpr std::uint32_t kTemplateId = 100;
  AboutDialog_t();

 protected:
  bool OnInitDialog() override;
};

}  // namespace kw
