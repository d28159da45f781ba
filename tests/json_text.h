// Settings documents for tests, from JSON text.
#pragma once

#include <sstream>
#include <string>

#include <json/reader.h>

inline Json::Value parseJson(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  in >> value;
  return value;
}
