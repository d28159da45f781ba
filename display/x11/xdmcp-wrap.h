// libXdmcp's XdmcpWrap, the one call of it that kelmo makes: linked into the
// portable binary, and elsewhere loaded only for an XDM-AUTHORIZATION-1, so
// that no other run maps libXdmcp and the libraries it needs.
#pragma once

#include <string>

// `plain`, whose size is a multiple of 8, wrapped with the 8-byte `key` into
// *wrapped. False with *error, the loader's words, when libXdmcp cannot be
// loaded.
bool xdmcpWrap(std::string plain, std::string key, std::string* wrapped,
               std::string* error);
