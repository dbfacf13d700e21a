// The traffic trimmer's exceptions.
#include "TRF_Exception.h"

namespace trf {

Assert_t::Assert_t(std::string message, const char* file, std::uint32_t line)
    : m_message(std::move(message)), m_file(file ? file : ""), m_line(line) {
  m_text = m_message + "\nAt " + m_file + ":" + std::to_string(m_line);
}

}  // namespace trf
