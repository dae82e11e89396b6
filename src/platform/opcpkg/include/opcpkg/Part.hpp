#pragma once

#include <cstddef>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

#include "opcpkg/PartName.hpp"
#include "opcpkg/PartStorageInfo.hpp"

namespace opcpkg {

// Appends bytes to a part of a package open for writing. Owned by its part.
class KIV_EXPORT PartOutputStream {
public:
    virtual ~PartOutputStream();
    virtual void write(const void* data, std::size_t count) = 0;
    // The same as write(bytes.data(), bytes.size()), except that the stream
    // may keep the bytes instead of copying them.
    virtual void writeOwned(std::vector<char>&& bytes);
    // Lets a deflated part's gathered bytes (64 KiB or more) go on to
    // compression; a part's bytes reach the file once it is finished or the
    // package closes.
    virtual void flush() = 0;
};

// Reads a part of a package open for reading from its start. Owned by its
// part; its position is kept between calls. The bytes are checked against the
// part's declared size as they arrive and against its CRC at the end
// ("opcpkg:package:CorruptPart"). A package's parts are inflated ahead of
// their readers on a thread of the package; a read, and its wait for bytes,
// is a Boost interruption point (boost::thread_interrupted).
class KIV_EXPORT PartInputStream {
public:
    virtual ~PartInputStream();
    // Up to count bytes; the number read, 0 at the end.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    // Starts again at the first byte.
    virtual void rewind() = 0;
};

// One named part of a package. Handles (shared pointers) are copied freely;
// the part's streams live as long as the part and work while its package is
// open.
class KIV_EXPORT Part {
public:
    class Impl;
    explicit Part(std::unique_ptr<Impl> impl);
    ~Part();
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;

    const PartName& getName() const;
    const ContentType& getContentType() const;
    CompressionType getCompressionType() const;

    // The part's output stream; appends after earlier writes. Only for parts
    // made by createPart on a package open for writing
    // ("opcpkg:package:WrongMode").
    PartOutputStream* getOutputStream();
    // The part's input stream. Only for parts of a package open for reading
    // or parts read from the file a package was opened to modify
    // ("opcpkg:package:WrongMode").
    PartInputStream* getInputStream();

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace opcpkg
