#pragma once

#include <string>

#include <kivexport/Export.hpp>

// A fresh path (UTF-8) in the system's temporary folder at which nothing
// exists at the time of the call; each call gives a different one. Nothing
// is created.
KIV_EXPORT std::string hkTmpnam();
