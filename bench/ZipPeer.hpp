#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

namespace kivbench {

// The raw peer of the package writers: libzip alone writing the same parts
// (item names without the leading "/") at the same setting, single-threaded:
// compression 0 stored, 1 deflate level 6, 2 deflate level 1. Like a package,
// the file also gets a content types item and a relationships item.
class ZipPeer {
public:
    ZipPeer(const std::string& path, int compression) : path_(path), compression_(compression) {
        int error = 0;
        zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!zip_) throw std::runtime_error("zip_open failed for " + path);
        types_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types>";
        rels_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships>";
    }
    ~ZipPeer() {
        if (zip_) zip_discard(zip_);
    }
    ZipPeer(const ZipPeer&) = delete;
    ZipPeer& operator=(const ZipPeer&) = delete;

    // A part whose bytes the peer keeps until close.
    void add(const std::string& name, const std::string& type, std::string bytes) {
        held_.push_back(std::move(bytes));
        add(name, type, held_.back().data(), held_.back().size());
    }
    // A part whose bytes the caller keeps alive until close.
    void add(const std::string& name, const std::string& type, const char* data, std::size_t size) {
        addItem(name, data, size, compression_);
        types_ += "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
        rels_ += "<Relationship Id=\"R" + std::to_string(++count_) + "\" Type=\"T\" Target=\"/" + name + "\"/>";
    }

    // Writes the file (all the compression happens here); its size in bytes.
    std::uint64_t close() {
        types_ += "</Types>";
        rels_ += "</Relationships>";
        addItem("[Content_Types].xml", types_.data(), types_.size(), 1);
        addItem("_rels/.rels", rels_.data(), rels_.size(), 1);
        if (zip_close(zip_) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(zip_));
        zip_ = nullptr;
        struct stat st {};
        ::stat(path_.c_str(), &st);
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    void addItem(const std::string& name, const char* data, std::size_t size, int compression) {
        zip_source_t* source = zip_source_buffer(zip_, data, size, 0);
        const zip_int64_t index = source ? zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (compression == 0) {
            zip_set_file_compression(zip_, i, ZIP_CM_STORE, 0);
        } else {
            zip_set_file_compression(zip_, i, ZIP_CM_DEFLATE, compression == 2 ? 1 : 6);
        }
    }

    std::string path_;
    int compression_;
    zip_t* zip_ = nullptr;
    std::deque<std::string> held_;
    std::string types_;
    std::string rels_;
    unsigned count_ = 0;
};

}  // namespace kivbench
