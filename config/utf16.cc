// Settings files as Windows writes them in UTF-16, turned into the UTF-8
// that JsonCpp reads.
#include "config/utf16.h"

#include <cstddef>

namespace {

// The lead byte holds the top bits and each byte after it six more: U+20AC becomes E2 82 AC.
// Surrogates never get here, since the caller pairs or refuses them.
void appendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Utf16 utf8FromUtf16(const std::string& bytes, std::string* utf8) {
  if (bytes.size() < 2)
    return Utf16::absent;
  // Unsigned, because a plain char may be signed: 0xFF would then compare as -1 and spoil the
  // shifts in `unit`.
  const auto byte = [&](std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
  };
  bool bigEndian;
  if (byte(0) == 0xFF && byte(1) == 0xFE)
    bigEndian = false;
  else if (byte(0) == 0xFE && byte(1) == 0xFF)
    bigEndian = true;
  else
    return Utf16::absent;
  // Tested only after the mark, so unmarked text of odd length stays `absent`. An even size also
  // lets `unit` read `at + 1` unchecked.
  if (bytes.size() % 2 != 0)
    return Utf16::invalid;
  const auto unit = [&](std::size_t at) {
    return static_cast<char16_t>(bigEndian ? byte(at) << 8 | byte(at + 1)
                                           : byte(at + 1) << 8 | byte(at));
  };
  // Untouched until here; a bad surrogate further on leaves the text decoded so far.
  utf8->clear();
  // Most settings are ASCII: one byte a unit.
  utf8->reserve(bytes.size() / 2);
  for (std::size_t at = 2; at < bytes.size(); at += 2) {
    const char16_t first = unit(at);
    // A high surrogate consumes its low one below, so a low one met here has no partner.
    if (isLow(first))
      return Utf16::invalid;
    if (!isHigh(first)) {
      appendUtf8(first, utf8);
      continue;
    }
    // The bounds test comes first: a high surrogate may be the last unit.
    if (at + 2 >= bytes.size() || !isLow(unit(at + 2)))
      return Utf16::invalid;
    at += 2;
    // Ten bits from each half: D83D DE00 gives 0xF600, plus 0x10000 is U+1F600.
    appendUtf8(0x10000 + ((first - 0xD800) << 10 | (unit(at) - 0xDC00)),
               utf8);
  }
  return Utf16::decoded;
}
