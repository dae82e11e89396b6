/*
 * Helpers for package tests: they make test bytes, write packages through the opcpkg layer and
 * build zip files by hand. PackageFiles is a base for fixtures and keeps its files in one
 * temporary folder. ZipBuilder collects items in memory and lays out the archive only when write
 * is called, so its headers can disagree with the data.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <opcpkg/opcpkg.hpp>
#include <optional>
#include <string>
#include <support/TempDir.hpp>
#include <vector>

namespace opcpkgtest {

// Widens each char on its own, so it is right for ASCII only; the folder's path goes through here
// too.
inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the bytes are written out
    // and the file closed on return.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that deflate well (a repeating pattern with a counter) or not at all.
inline std::string patterned(std::size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    // Runs of seven equal letters, repeating after 91 bytes: with seed 1, bytes 0 to 6 are b and 7
    // to 13 are c. Seeds 13 apart give the same text.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i / 7 + seed) % 13 + 'a');
    return s;
}
inline std::string noise(std::size_t size, std::uint32_t seed = 7) {
    std::string s(size, '\0');
    for (char& c : s) {
        // The arithmetic wraps at 32 bits, so a seed gives the same bytes on every run. The top
        // byte is taken because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

inline void write(opcpkg::Part& part, const std::string& bytes) {
    part.getOutputStream()->write(bytes.data(), bytes.size());
}

inline std::string readAll(opcpkg::Part& part, std::size_t chunk = 4096) {
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        // The stream is asked for in each round, so the loop relies on the part keeping its read
        // position between calls; otherwise a part with content would never reach the 0 that ends
        // it.
        const std::size_t n = part.getInputStream()->read(buffer.data(), buffer.size());
        if (n == 0) break;
        out.append(buffer.data(), n);
    }
    return out;
}

// A package file in a fresh folder, written and read through the layer.
class PackageFiles {
public:
    std::string path(const std::string& name = "p.runpak") const { return dir_.file(name); }
    std::u16string name(const std::string& file = "p.runpak") const { return u16(path(file)); }

    // A package with one part per entry (name, bytes, compression), each
    // linked under type.
    struct Entry {
        std::u16string name;
        std::string bytes;
        opcpkg::CompressionType compression;
    };
    void writePackage(const std::vector<Entry>& entries, const std::u16string& type = u"T",
                      const std::string& file = "p.runpak") const {
        opcpkg::Package package(name(file), u"Kivmira");
        package.open(opcpkg::Package::CreateMode);
        for (const Entry& e : entries) {
            auto part = package.createPart(opcpkg::PartName(e.name), opcpkg::ContentType(u"application/x+bin"),
                                           opcpkg::PartStorageInfo(e.compression));
            package.createInternalRelationship(type, opcpkg::PartUri(e.name), u"");
            write(*part, e.bytes);
        }
        package.close(false);
    }

private:
    // googletest makes a new fixture object for each test, so tests can reuse the default file
    // name without meeting each other's files.
    kivtest::TempDir dir_;
};

// Writes a zip by hand, so that a test can give it any name, size or CRC the
// layer's writer would never produce.
class ZipBuilder {
public:
    // An empty optional means the true value is written. A declared one goes into both the local
    // header and the central directory, so the two agree with each other even when they disagree
    // with the data.
    struct Item {
        std::string name;
        std::string bytes;
        bool deflate = false;
        std::optional<std::uint64_t> declaredSize;  // uncompressed size in the headers
        std::optional<std::uint32_t> declaredCrc;
        std::optional<std::uint64_t> declaredCompSize;  // compressed size in the headers
    };

    // Items keep the order of the calls, and names are not compared, so adding a name twice gives
    // an archive with two such entries.
    ZipBuilder& add(Item item) {
        items_.push_back(std::move(item));
        return *this;
    }
    ZipBuilder& add(const std::string& name, const std::string& bytes) {
        Item item;
        item.name = name;
        item.bytes = bytes;
        return add(std::move(item));
    }

    // The content types and relationships items of a package whose parts
    // (item names) all have type "application/x" and are linked under "T".
    // doctype goes before the types' root element; relationship, when set,
    // is one more relationship element.
    ZipBuilder& addPackageItems(const std::vector<std::string>& parts, const std::string& doctype = "",
                                const std::string& relationship = "") {
        // Names, doctype and relationship are pasted in without escaping, so a part name has to be
        // fit for an XML attribute.
        std::string types = "<?xml version=\"1.0\"?>" + doctype +
                            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"rels\" ContentType=\"application/rels\"/>";
        std::string rels =
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        // The ids count from R1, so two parts take R1 and R2, and an extra relationship needs
        // another id unless a clash is wanted.
        int id = 1;
        for (const std::string& p : parts) {
            types += "<Override PartName=\"/" + p + "\" ContentType=\"application/x\"/>";
            rels += "<Relationship Id=\"R" + std::to_string(id++) + "\" Type=\"T\" Target=\"/" + p + "\"/>";
        }
        // Only the two describing items are added here; the parts themselves need their own add
        // calls.
        add("[Content_Types].xml", types + "</Types>");
        add("_rels/.rels", rels + relationship + "</Relationships>");
        return *this;
    }

    void write(const std::string& path) const {
        std::string out;
        std::string central;
        for (const Item& item : items_) {
            // The CRC below is taken over the bytes before compression, as ZIP defines it, while
            // the compressed size comes from this data.
            const std::string data = item.deflate ? deflateRaw(item.bytes) : item.bytes;
            const std::uint32_t crc = item.declaredCrc.value_or(static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(item.bytes.data()), static_cast<uInt>(item.bytes.size()))));
            // The header fields are 32 bits wide, so a larger declared size loses its upper bits:
            // 0x100000005 is written as 5.
            const std::uint32_t size = static_cast<std::uint32_t>(item.declaredSize.value_or(item.bytes.size()));
            const std::uint32_t compSize = static_cast<std::uint32_t>(item.declaredCompSize.value_or(data.size()));
            const std::uint16_t method = item.deflate ? 8 : 0;
            // Taken before the header is appended, so that the central entry points at the
            // header's first byte. A stored item named a with two bytes takes 30 + 1 + 2 bytes, so
            // the next offset is 33.
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, 0);
            put16(out, method);
            put16(out, 0);
            put16(out, 0x21);
            put32(out, crc);
            put32(out, compSize);
            put32(out, size);
            put16(out, static_cast<std::uint16_t>(item.name.size()));
            put16(out, 0);
            out += item.name;
            out += data;
            // Central entries are gathered apart, because they must follow the data of the last
            // item in one block.
            put32(central, 0x02014b50);
            put16(central, 20);
            put16(central, 20);
            put16(central, 0);
            put16(central, method);
            put16(central, 0);
            put16(central, 0x21);
            put32(central, crc);
            put32(central, compSize);
            put32(central, size);
            put16(central, static_cast<std::uint16_t>(item.name.size()));
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            put32(central, offset);
            central += item.name;
        }
        // Must be read before the directory is appended, since the end record gives the place
        // where the directory starts.
        const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
        out += central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        // The count stands twice, for this disk and for the whole archive, which are the same in a
        // single-file zip.
        put16(out, static_cast<std::uint16_t>(items_.size()));
        put16(out, static_cast<std::uint16_t>(items_.size()));
        put32(out, static_cast<std::uint32_t>(central.size()));
        put32(out, centralOffset);
        put16(out, 0);
        writeFile(path, out);
    }

    static std::string deflateRaw(const std::string& bytes) {
        z_stream z{};
        // Negative window bits make zlib write a bare deflate stream without its own header and
        // checksum, which is what ZIP method 8 holds.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives room for the worst case, so one deflate call with Z_FINISH completes
        // the stream and no loop is needed.
        std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
        // zlib declares next_in without const by default but does not write to the input, so the
        // cast leaves bytes unchanged.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        // Cuts the unused rest of the buffer; otherwise the zero bytes after the stream would
        // count as compressed data.
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

private:
    // ZIP numbers are little-endian whatever the host's order: 0x1234 is written as 34 12.
    static void put16(std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8);
    }
    // The low half goes first, so 0x04034b50 becomes 50 4b 03 04.
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, static_cast<std::uint16_t>(v & 0xffff));
        put16(s, static_cast<std::uint16_t>(v >> 16));
    }

    std::vector<Item> items_;
};

}  // namespace opcpkgtest
