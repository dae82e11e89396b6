/*
 * Appends SQL statements, and their run times, as lines to two log files in the current folder,
 * opening and closing the file for each line.
 */
#include "kivstore/ObjectManager/SqlLogs.hpp"

#include <cstdio>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

namespace kiv {

namespace {

std::mutex& logFileMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void appendLineToLogFile(const char* path, const std::string& text) {
    // One mutex serves both files and keeps lines from different threads whole.
    std::lock_guard<std::mutex> lock(logFileMutex());
    // A file that cannot be opened loses the line silently.
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
    }
}

void writeTraceLine(void*, const char* statement) {
    appendLineToLogFile("dbtrace_log.txt", statement ? statement : "");
}

void writeProfileLine(void*, const char* statement, std::uint64_t elapsedNanoseconds) {
    std::ostringstream line;
    line.imbue(std::locale::classic());  // a decimal point whatever the process's locale
    // 1500000 nanoseconds print as "0.0015s" and a tab.
    line << std::fixed << std::setprecision(4) << static_cast<double>(elapsedNanoseconds) * 1e-9 << "s\t";
    if (statement) line << statement;
    appendLineToLogFile("dbprofile_log.txt", line.str());
}

}  // namespace kiv
