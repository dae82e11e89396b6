/*
 * Sinks take UTF-16 text and either write it converted to a stdio stream or collect it in memory.
 * Each has its own mutex, so one write is never split by another to the same sink.
 */
#include <cmdrelay/Sink.hpp>

#include <cstdio>
#include <mutex>
#include <string>

#include <intl/convert.hpp>

namespace cmdrelay {

namespace {

class FileSink : public Sink {
public:
    explicit FileSink(std::FILE* f) : file_(f) {}
    void write(std::u16string_view text) override {
        const std::string bytes = intl::to_string(text.data(), text.size());
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(bytes.data(), 1, bytes.size(), file_);
        // Flushed on each write, so text does not linger in the stdio buffer.
        std::fflush(file_);
    }

private:
    std::mutex mutex_;
    std::FILE* file_;
};

}  // namespace

void BufferSink::write(std::u16string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text);
}

std::u16string BufferSink::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void BufferSink::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

SinkPtr makeStdoutSink() {
    // One sink per stream for the whole process, so its users share one mutex.
    static const SinkPtr sink = std::make_shared<FileSink>(stdout);
    return sink;
}

SinkPtr makeStderrSink() {
    static const SinkPtr sink = std::make_shared<FileSink>(stderr);
    return sink;
}

}  // namespace cmdrelay
