/*
 * Opens standard file streams by UTF-16 or UTF-8 path. The constructors go through the class's own
 * open, which converts the path with toPath.
 */
#include <fsys/fstream.hpp>

#include "Path.hpp"

namespace fsys {

ifstream::ifstream(const std::u16string& p, std::ios_base::openmode mode) { open(p, mode); }
ifstream::ifstream(const std::string& p, std::ios_base::openmode mode) { open(p, mode); }
void ifstream::open(const std::u16string& p, std::ios_base::openmode mode) { std::ifstream::open(toPath(p), mode); }
void ifstream::open(const std::string& p, std::ios_base::openmode mode) { std::ifstream::open(toPath(p), mode); }

ofstream::ofstream(const std::u16string& p, std::ios_base::openmode mode) { open(p, mode); }
ofstream::ofstream(const std::string& p, std::ios_base::openmode mode) { open(p, mode); }
// The standard open adds the out flag itself, so the binary default suffices; it also truncates an
// existing file.
void ofstream::open(const std::u16string& p, std::ios_base::openmode mode) { std::ofstream::open(toPath(p), mode); }
void ofstream::open(const std::string& p, std::ios_base::openmode mode) { std::ofstream::open(toPath(p), mode); }

}  // namespace fsys
