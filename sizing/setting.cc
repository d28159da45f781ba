// Reading one integer setting from the settings document.
#include "sizing/setting.h"

// Turns JsonCpp's exceptions into a false return with a message naming the key; *value is written
// only on success.
bool readSetting(const Json::Value& settings, const char* key,
                 int32_t* value, std::string* error) {
  // Tested first so that a wrong root gets its own message.
  if (!settings.isNull() && !settings.isObject()) {
    *error = std::string("setting \"") + key +
             "\" cannot be read: the settings file does not hold a JSON object";
    return false;
  }
  try {
    *value = settings[key].asInt();
    return true;
  } catch (const Json::Exception&) {
    *error = std::string("setting \"") + key + "\" is not a 32-bit integer";
    return false;
  }
}
