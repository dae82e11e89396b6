#pragma once

#include <boost/iostreams/categories.hpp>
#include <cstdint>
#include <ios>
#include <istream>
#include <kivexport/Export.hpp>
#include <ostream>

#include "opcpkg/Part.hpp"

namespace opcpkg {

// A Boost.Iostreams sink over a part's output stream:
//     boost::iostreams::stream<opcpkg::PartWriteSink> out(opcpkg::PartWriteSink(*part->getOutputStream()));
// Borrows the stream.
class KIV_EXPORT PartWriteSink {
public:
    typedef char char_type;
    struct category : boost::iostreams::sink_tag, boost::iostreams::flushable_tag {};

    explicit PartWriteSink(PartOutputStream& stream) : stream_(&stream) {}

    std::streamsize write(const char* data, std::streamsize count);
    bool flush();

private:
    PartOutputStream* stream_;
};

// A Boost.Iostreams source over a part's input stream. Borrows the stream.
class KIV_EXPORT PartReadSource {
public:
    typedef char char_type;
    typedef boost::iostreams::source_tag category;

    explicit PartReadSource(PartInputStream& stream) : stream_(&stream) {}

    // The bytes read, -1 at the end.
    std::streamsize read(char* buffer, std::streamsize count);

private:
    PartInputStream* stream_;
};

// Copies the rest of a part's input to out; the number of bytes copied.
KIV_EXPORT std::uint64_t copyStream(PartInputStream& in, std::ostream& out);
// Copies the rest of in to a part's output; the number of bytes copied. A
// failing read of in gives "opcpkg:package:WriteFailed".
KIV_EXPORT std::uint64_t copyStream(std::istream& in, PartOutputStream& out);

}  // namespace opcpkg
