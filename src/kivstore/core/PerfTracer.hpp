#pragma once

#include <kivexport/Export.hpp>
#include <string>

namespace kiv {

// Times one scope under a name of the process-wide timer table.
class KIV_EXPORT PerfTracer {
public:
    explicit PerfTracer(const std::string& name);
    ~PerfTracer();
    PerfTracer(const PerfTracer&) = delete;
    PerfTracer& operator=(const PerfTracer&) = delete;

private:
    std::string m_name;
};

}  // namespace kiv
