// The sizing rules and the two report lines they end in.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include <json/value.h>

#include "sizing/ratio.h"

struct Proposal {
  int32_t width;
  int32_t height;
};

// Proposes a size for a `width` x `height` desktop whose reduced ratio is
// `ratio`, reading only the settings the chosen rule needs. False with
// *error when a setting cannot be read or the result leaves the 32-bit range.
bool proposeSize(int32_t width, int32_t height, AspectRatio ratio,
                 bool evenSizes, const Json::Value& settings,
                 Proposal* proposal, std::string* error);

// Prints the "AspectRatio:" line and then the "Proposal:" line, which has no
// line end. Prints no proposal when it returns false.
bool printProposal(std::ostream& out, int32_t width, int32_t height,
                   bool evenSizes, const Json::Value& settings,
                   std::string* error);
