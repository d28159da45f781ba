// A refusing X server's reason, asked again on a connection of our own:
// libxcb writes as many bytes as the reason's length claims, sent or not.
#pragma once

#include <string>

#include "display/deadline.h"

// Connects to display `name` where libxcb would, offers the authorization
// libxcb would offer, and returns the reason the server gives for refusing
// it, no longer than the bytes it sent. Empty when it gives none before
// `deadline`: it cannot be reached, accepts this time, or keeps silent.
std::string askWhyRefused(const std::string& name,
                          SurveyClock::time_point deadline);
