#pragma once

#include <fstream>
#include <string>

#include <kivexport/Export.hpp>

namespace fsys {

// File streams opened by UTF-16 or UTF-8 path; binary unless told otherwise.
// Check is_open() / the stream state as with std::fstream.
class KIV_EXPORT ifstream : public std::ifstream {
public:
    ifstream() = default;
    explicit ifstream(const std::u16string& p, std::ios_base::openmode mode = std::ios_base::binary);
    explicit ifstream(const std::string& p, std::ios_base::openmode mode = std::ios_base::binary);
    void open(const std::u16string& p, std::ios_base::openmode mode = std::ios_base::binary);
    void open(const std::string& p, std::ios_base::openmode mode = std::ios_base::binary);
};

class KIV_EXPORT ofstream : public std::ofstream {
public:
    ofstream() = default;
    explicit ofstream(const std::u16string& p, std::ios_base::openmode mode = std::ios_base::binary);
    explicit ofstream(const std::string& p, std::ios_base::openmode mode = std::ios_base::binary);
    void open(const std::u16string& p, std::ios_base::openmode mode = std::ios_base::binary);
    void open(const std::string& p, std::ios_base::openmode mode = std::ios_base::binary);
};

}  // namespace fsys
