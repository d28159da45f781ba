// What the tests' case tables share: a row's name, expected text with its
// tokens filled in, and a settings file of a chosen size.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// A row of a table is known by its `name`: INSTANTIATE_TEST_SUITE_P names
// the tests with rowName, and GoogleTest prints the row as its name where
// the table's file says `using ::operator<<;` beside the row's type.
struct RowName {
  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};
inline constexpr RowName rowName;

template <typename Row>
auto operator<<(std::ostream& out, const Row& row)
    -> decltype(out << row.name) {
  return out << row.name;
}

// `text` with every `token` in it replaced by `by`.
inline std::string replaced(std::string text, const std::string& token,
                            const std::string& by) {
  for (auto at = text.find(token); at != std::string::npos;
       at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

// Settings that give a 16:9 desktop 1280x720, padded with spaces to `size`
// bytes.
inline std::string settingsOfSize(std::size_t size) {
  std::string text = "{\"fixedWidth16:9\": 1280, \"fixedHeight16:9\": 720}";
  text.resize(size, ' ');
  return text;
}

// ASCII `text` as Windows writes it in UTF-16: the byte order mark, then two
// bytes a character, little endian unless asked otherwise.
inline std::string utf16(const std::string& text, bool bigEndian = false) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    bytes += bigEndian ? '\0' : c;
    bytes += bigEndian ? c : '\0';
  }
  return bytes;
}
