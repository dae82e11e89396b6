/*
 * Creates a randomly named folder and deletes it, contents included, on destruction.
 */
#include "support/TempDir.hpp"

#include <random>
#include <system_error>

namespace kivtest {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("kivtest-" + std::to_string(gen()));
        std::error_code ec;
        // An existing folder gives false, so a taken name is never shared.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    // With an error_code, a failed removal doesn't throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kivtest
