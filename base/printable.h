// Text from outside (a display name, a path, a server's reason) made fit for
// a one-line message: it can neither end the line nor reach the terminal.
#pragma once

#include <cstddef>
#include <string>

// Control characters (C0, DEL and the C1 ones in UTF-8) as \xNN.
std::string printableText(const std::string& text);

// The same for a name shown in double quotes: backslashes and quotes are
// escaped too, and the name is cut after `limit` bytes, marked by "...".
std::string printableName(const std::string& name, size_t limit = 64);

// printableName's form in its double quotes, as messages show a name.
std::string quotedName(const std::string& name);
