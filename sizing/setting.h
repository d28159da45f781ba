// Reading one integer setting from the settings document.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

// Reads `key` as JsonCpp's asInt does: absent and null read 0, booleans 0 or
// 1, reals are truncated. A null document, as when no file was found, has no
// keys. False, with *error naming the key, when the value is no 32-bit
// integer or the document is not an object.
bool readSetting(const Json::Value& settings, const char* key,
                 int32_t* value, std::string* error);
