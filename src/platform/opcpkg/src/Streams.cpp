/*
 * Copies package part data between part streams and standard streams, and adapts part streams to a
 * sink and source interface counted in std::streamsize. Both copyStream overloads move the data
 * through one fixed buffer, so memory use does not grow with the part, and return the number of
 * bytes moved.
 */
#include "opcpkg/Streams.hpp"

#include <vector>

#include "opcpkg/Errors.hpp"

namespace opcpkg {

namespace {
constexpr std::size_t kCopyBuffer = 1 << 16;
}

std::streamsize PartWriteSink::write(const char* data, std::streamsize count) {
    stream_->write(data, static_cast<std::size_t>(count));
    return count;
}

bool PartWriteSink::flush() {
    stream_->flush();
    return true;
}

std::streamsize PartReadSource::read(char* buffer, std::streamsize count) {
    const std::size_t n = stream_->read(buffer, static_cast<std::size_t>(count));
    // Zero bytes for a non-empty request means the end of the data, reported as -1; a request for
    // 0 bytes gives 0, not the end.
    return n == 0 && count > 0 ? -1 : static_cast<std::streamsize>(n);
}

std::uint64_t copyStream(PartInputStream& in, std::ostream& out) {
    std::vector<char> buffer(kCopyBuffer);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = in.read(buffer.data(), buffer.size());
        if (n == 0) break;
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        total += n;
    }
    return total;
}

std::uint64_t copyStream(std::istream& in, PartOutputStream& out) {
    std::vector<char> buffer(kCopyBuffer);
    std::uint64_t total = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the fail bit but still delivers bytes, so gcount decides:
        // 70000 bytes arrive as 65536 and then 4464.
        const std::streamsize n = in.gcount();
        if (n > 0) {
            out.write(buffer.data(), static_cast<std::size_t>(n));
            total += static_cast<std::uint64_t>(n);
        }
    }
    // Reaching the end also sets fail, so only bad tells a real read error; what was read before
    // it is already in out.
    if (in.bad()) raise(msgid::opcpkg::WriteFailed, {"", "the source stream cannot be read"});
    return total;
}

}  // namespace opcpkg
