#pragma once

#include <string>

#include <kivexport/Export.hpp>

// Queries of the host process the library runs in. Each answer can be set
// from tests (and by the host); svResetHostServices() returns to defaults.

// The installation root, UTF-8: the folder that holds
// toolbox/shared/kivstore/schema. An explicit svSetTessaronRoot() wins;
// otherwise the environment variable KIVSTORE_ROOT when set and not empty,
// read at each call; otherwise share/kivstore of the install tree the library
// lies in (found from the library's own location, else as configured).
KIV_EXPORT std::string svTessaronRoot();
KIV_EXPORT void svSetTessaronRoot(const std::string& root);  // empty clears the setting

// The process is a worker of the parallel-computing product. Default false.
KIV_EXPORT bool svIsWorkerMode();
KIV_EXPORT void svSetWorkerMode(bool on);

// The library runs in the stand-alone runtime. Default false.
KIV_EXPORT bool svIsStandaloneMode();
KIV_EXPORT void svSetStandaloneMode(bool on);

// The host's mode word, saved and restored around module-map parsing.
// Default 0. svSetTQMode returns the mode it replaced.
KIV_EXPORT int svGetTQMode();
KIV_EXPORT int svSetTQMode(int mode);

KIV_EXPORT void svResetHostServices();
