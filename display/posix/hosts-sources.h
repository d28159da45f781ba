// Which sources a host name is looked up in.
#pragma once

#include <string>

// In the portable build (KELMO_STATIC_GLIBC), keeps the hosts lookup to
// /etc/hosts and DNS, which static glibc has built in, whatever
// nsswitch.conf names: any other source would make it load the machine's NSS
// modules, built for another glibc. Elsewhere nsswitch.conf rules, and this
// does nothing. False when it could not be kept so, with the reason in `err`.
bool keepHostsToFilesAndDns(std::string* err);
