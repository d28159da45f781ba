// Every line the X11 survey ends with when it fails, built here alone.
#pragma once

#include <cstddef>
#include <string>

// "\"name\"", printable and cut: how every line shows a display's name.
std::string quotedDisplay(const std::string& name);

std::string displayNotSet();
std::string cannotOpenDisplay(const std::string& name);
std::string cannotStartConnection(const std::string& name,
                                  const std::string& why);
std::string authorityFileTooLarge(const std::string& path);
std::string displayTimedOut(const std::string& name);
std::string displayHasNoScreen(const std::string& name, long long screen);
std::string displayRefused(const std::string& name,
                           const std::string& reason);
std::string displaySentMalformed(const std::string& name,
                                 const std::string& what);
std::string displayConnectionBroke(const std::string& name);
std::string displayAuthorizationNotLoaded(const std::string& name,
                                          const std::string& why);
// A list longer than the survey takes: "listed more than 256 monitors".
std::string displayListedMore(const std::string& name, size_t limit,
                              const std::string& what);
