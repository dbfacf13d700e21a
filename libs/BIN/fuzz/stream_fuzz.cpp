// Feeds outside bytes to the record and typed-value readers, over a byte
// buffer and over a memory block, and checks that an old record read back
// writes out the same bytes.
#include "BIN_memstream.h"
#include "BIN_record.h"
#include "BIN_stringstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads typed values until the stream gives out.
void ReadValues(bin::istream& in) {
  for (int i = 0; i < 64 && !in.fail(); ++i) {
    std::uint8_t kind = 0;
    in >> kind;
    switch (kind % 7) {
      case 0: { std::string s; in >> s; break; }
      case 1: { std::wstring s; in >> s; break; }
      case 2: { std::uint16_t v; in >> v; break; }
      case 3: { std::int32_t v; in >> v; break; }
      case 4: { std::uint64_t v; in >> v; break; }
      case 5: { double d; float f; bool b; in >> d >> f >> b; break; }
      default: { char buf[16]; in.peek(); in.readsome(buf, sizeof buf); break; }
    }
  }
}

void CheckOldRecordRoundTrip(bin::istream& in) {
  const std::int32_t start = in.tellg();
  bin::oldrecord_t record;
  in >> record;
  if (in.fail() || start < 0) return;
  ReadValues(record);
  bin::stringstream out;
  out << record;
  const std::vector<std::uint8_t>& written = out.GetBuffer();
  std::vector<std::uint8_t> original(written.size());
  in.seekg(static_cast<std::uint32_t>(start));
  in.unsetstate(bin::ios::eofbit);
  in.read(original.data(), static_cast<std::uint32_t>(original.size()));
  if (in.fail() || original != written) std::abort();
}

void Run(bin::istream& in) {
  in.SetCodePage(1252);
  for (int step = 0; step < 256 && !in.fail(); ++step) {
    std::uint8_t op = 0;
    in >> op;
    switch (op % 5) {
      case 0: {
        bin::record_t record;
        in >> record;
        ReadValues(record);
        break;
      }
      case 1:
        CheckOldRecordRoundTrip(in);
        break;
      case 2:
        ReadValues(in);
        break;
      case 3: {
        std::uint8_t n = 0;
        in >> n;
        in.ignore(n);
        break;
      }
      default: {  // forward only, so the run ends
        std::uint16_t n = 0;
        in >> n;
        const std::int32_t at = in.tellg();
        if (at >= 0) in.seekg(static_cast<std::uint32_t>(at) + n);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1u << 20) return 0;
  bin::stringstream buffered(std::vector<std::uint8_t>(data, data + size));
  Run(buffered);
  // An exact-size copy, so the address sanitizer sees any overrun of the block.
  std::vector<std::uint8_t> block(data, data + size);
  bin::imemstream memory(block.data(), static_cast<std::uint32_t>(block.size()));
  Run(memory);
  return 0;
}
