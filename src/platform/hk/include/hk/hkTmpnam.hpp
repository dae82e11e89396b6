#pragma once

#include <string>

// A fresh path (UTF-8) in the system's temporary folder at which nothing
// exists at the time of the call; each call gives a different one. Nothing
// is created.
std::string hkTmpnam();
