#pragma once

// The SQL trace and profile logs: callbacks handed to the store by managers
// that connect while the switches are set. The files lie in the process's
// current folder and are opened and closed for every line.

#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>

namespace kiv {

// Appends the statement text, as the store passed it, to "dbtrace_log.txt".
KIV_EXPORT void writeTraceLine(void* context, const char* statement);
// Appends "<seconds, 4 decimals>s\t<statement>" to "dbprofile_log.txt".
KIV_EXPORT void writeProfileLine(void* context, const char* statement, std::uint64_t elapsedNanoseconds);
// Appends the text and a line feed under the one log mutex, so lines of
// several threads never interleave; a file that cannot be opened loses the
// line silently.
KIV_EXPORT void appendLineToLogFile(const char* path, const std::string& text);

}  // namespace kiv
