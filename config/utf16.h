// Settings files as Windows writes them in UTF-16, turned into the UTF-8
// that JsonCpp reads.
#pragma once

#include <string>

enum class Utf16 {
  absent,   // no UTF-16 byte order mark: the bytes are the text
  decoded,  // `*utf8` holds the text after the mark
  invalid,  // a mark, then an odd byte or a surrogate without its pair
};

// Looks at the first two bytes for a UTF-16 byte order mark, FF FE (little
// endian, Notepad's "Unicode" and Windows PowerShell's `>`) or FE FF (big
// endian), and decodes what follows it into `*utf8`.
Utf16 utf8FromUtf16(const std::string& bytes, std::string* utf8);
