// Reading one integer setting from the settings document.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

// Reads `key` as JsonCpp's asInt does: absent and null read 0, booleans 0 or
// 1, reals are truncated. Like member access on a mutable document, it turns
// a null document into an object and adds a missing key as null. False, with
// *error naming the key, when the value is no 32-bit integer or the document
// is not an object.
bool readSetting(Json::Value& settings, const char* key, int32_t* value,
                 std::string* error);
