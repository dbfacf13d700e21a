// Shared set-up of the widget tests: the framework on the offscreen
// platform, with templates served from a map instead of resources.
#pragma once

#include "ui.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace uitest {

class UiTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    ui::SetResourceLoader([this](std::string_view kind, std::uint32_t id, std::string& data) {
      if (kind != "DIALOG") return false;
      const auto it = m_templates.find(id);
      if (it == m_templates.end()) return false;
      data = it->second;
      return true;
    });
  }
  void TearDown() override {
    ui::SetResourceLoader(nullptr);
    ui::PumpMessages();
  }
  void AddTemplate(std::uint32_t id, const std::string& text) { m_templates[id] = text; }

 private:
  std::map<std::uint32_t, std::string> m_templates;
};

}  // namespace uitest
