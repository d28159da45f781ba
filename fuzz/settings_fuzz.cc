// libFuzzer target: arbitrary settings text and desktop size through the
// settings loading and the size proposal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "config/config.h"
#include "sizing/proposal.h"

namespace {

// Input layout: one byte of flags (bit 0 -accroc, bit 1 -wc, bit 2 -debug),
// the desktop's width and height as 16-bit little-endian selectors, then the
// settings text. A selector below 0x8000 is the side itself; above, its low
// two bits pick one of the 32-bit extremes. Missing header bytes read 0.
constexpr size_t kHeaderSize = 5;

int32_t sideOf(const uint8_t* header, size_t at) {
  static const int32_t kExtremes[] = {std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), -1,
                                      0};
  unsigned selector = header[at] | header[at + 1] << 8;
  if (selector & 0x8000)
    return kExtremes[selector & 3];
  return static_cast<int32_t>(selector);
}

// A broken promise of the report is a finding just like a crash.
void check(bool holds) {
  if (!holds)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  size_t headerBytes = size < kHeaderSize ? size : kHeaderSize;
  for (size_t i = 0; i < headerBytes; ++i)
    header[i] = data[i];
  const char* text = reinterpret_cast<const char*>(data) + headerBytes;

  bool evenSizes = header[0] & 1;
  ConfigFlags flags{(header[0] & 2) != 0, (header[0] & 4) != 0};
  int32_t width = sideOf(header, 1);
  int32_t height = sideOf(header, 3);

  std::ostringstream out;
  std::string error;
  // Text of any kind is the loader's to forgive, never a failure.
  check(readConfig(std::string(text, size - headerBytes), flags, out, &error));
  std::string printedConfig = out.str();
  if (flags.showConfig || flags.debugMode)
    check(printedConfig.find("Configruation File:\n") != std::string::npos);
  else
    check(printedConfig.empty());

  Proposal proposal{};
  bool ok = printProposal(out, width, height, evenSizes, config, &error);
  std::string report = out.str().substr(printedConfig.size());
  std::string::size_type last = report.rfind("Proposal:");
  if (ok) {
    check(error.empty() && report.compare(0, 12, "AspectRatio:") == 0 &&
          last != std::string::npos);
    std::istringstream line(report.substr(last + 9));
    char by = 0;
    line >> proposal.width >> by >> proposal.height;
    check(!line.fail() && by == 'x' && line.eof());
    if (evenSizes)
      check(proposal.width % 2 == 0 && proposal.height % 2 == 0);
  } else {
    check(!error.empty() && error.find('\n') == std::string::npos &&
          last == std::string::npos);
  }
  return 0;
}
