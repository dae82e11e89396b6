/*
 * Opens a zip package, holds its parts and relationships in memory, and writes them back on close.
 * Opening builds a new PackageState: either readArchive fills it from the file's entries, or a
 * fresh archive starts with only a core properties part. Parts keep that state alive through a
 * shared pointer and spool their compressed bytes into it, and the state holds the parts in turn
 * until abandon breaks the cycle. On close, write submits what the parts still hold, drains the
 * deflate pool, ends each stream, then writes a new archive or lets libzip add to the old one.
 * Whatever the outcome, abandon runs last and leaves the state with mode -1, by which kept handles
 * see a closed package.
 */
#include "opcpkg/Package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "ArchiveWriter.hpp"
#include "Internal.hpp"
#include "PartWriter.hpp"
#include "Text.hpp"
#include "Xml.hpp"
#include "opcpkg/Errors.hpp"

namespace opcpkg {

using namespace detail;

namespace {

// Starts at 256 MiB and is shared by the whole process. Package::open reads it when it makes the
// spool, so a later change reaches packages opened afterwards.
std::atomic<std::size_t> g_spoolBound{std::size_t(256) << 20};

// Largest expansion deflate allows (a run of identical bytes): a declared
// size beyond it cannot come from the compressed bytes.
constexpr std::uint64_t kDeflateMaxRatio = 1032;
// The XML items are read whole; no real package comes near this.
constexpr zip_uint64_t kXmlItemLimit = 64 << 20;

[[noreturn]] void wrongMode(const char* operation) { raise(msgid::opcpkg::WrongMode, {operation}); }

// Does not return, so the checks below can call it as a plain statement and rely on their
// condition from there on.
[[noreturn]] void invalid(const PackageState& s, const std::string& reason) {
    raise(msgid::opcpkg::InvalidPackage, {s.fileName, reason});
}

std::string describe(const std::u16string& text) { return toUtf8(text); }

// For a failed zip_open, which leaves no archive handle to ask for its message; the code alone has
// to be turned into text.
std::string zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Gives the folder for the spool: "a.pkg" gives ".", "/a.pkg" gives "/", and "/x/a.pkg" gives
// "/x". The root needs its own case because cutting at position 0 would leave an empty string.
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// ---- reading ----

std::string readItem(PackageState& s, zip_uint64_t index, const zip_stat_t& st) {
    // Refuses early on the declared size. That size may be absent or untrue, so the loop below
    // counts the bytes that really arrive as well.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kXmlItemLimit) invalid(s, std::string(st.name) + " is too large");
    zip_file_t* file = zip_fopen_index(s.zip, index, 0);
    if (!file) invalid(s, std::string(st.name) + ": " + zip_strerror(s.zip));
    std::string bytes;
    char buffer[1 << 14];
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            // The message belongs to the open item, so it is copied before zip_fclose releases it.
            const std::string reason = zip_file_strerror(file);
            zip_fclose(file);
            invalid(s, std::string(st.name) + ": " + reason);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kXmlItemLimit) {
            zip_fclose(file);
            invalid(s, std::string(st.name) + " is too large");
        }
    }
    zip_fclose(file);
    return bytes;
}

// Turns the parser's refusal into the package's own error, with the item named, so callers of open
// see InvalidPackage for bad XML.
std::vector<XmlElement> parseItem(PackageState& s, const std::string& bytes, const std::string& item) {
    try {
        return parseXml(bytes, item);
    } catch (const XmlRefused& refused) {
        invalid(s, item + ": " + describe(refused.reason));
    }
}

const std::u16string& attribute(const XmlElement& e, std::u16string_view name) { return e.attribute(name); }

// Item names equal once ASCII letters are folded (as foldCase folds them).
bool sameFolded(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The part name a relationship target leads to; refused when it leaves the
// package (a scheme, an authority, an external target) or is no part name.
std::u16string resolveTarget(PackageState& s, const std::u16string& target, const std::u16string& mode) {
    if (mode == u"External") invalid(s, "a relationship leads outside the package: " + describe(target));
    const std::size_t colon = target.find(u':');
    if (colon != std::u16string::npos && target.find_first_of(u"/?#") > colon) {
        invalid(s, "a relationship leads outside the package: " + describe(target));
    }
    const std::optional<std::u16string> decoded = decodeUri(toUtf8(target));
    if (!decoded) invalid(s, "a relationship target is not a valid URI: " + describe(target));
    try {
        return PartName(*decoded).toString();
    } catch (const std::exception&) {
        invalid(s, "a relationship target is not a part name: " + describe(target));
    }
}

// Fills the state step by step and throws at the first problem, leaving it half filled; open calls
// abandon then. It takes the shared pointer, not a plain reference, because every part made here
// keeps a share of the state.
void readArchive(const std::shared_ptr<PackageState>& state, bool writable) {
    PackageState& s = *state;
    struct stat st {};
    if (::stat(s.path.c_str(), &st) != 0) raise(msgid::opcpkg::CannotOpen, {s.fileName, std::strerror(errno)});
    if (!S_ISREG(st.st_mode)) raise(msgid::opcpkg::CannotOpen, {s.fileName, "not a regular file"});
    // Kept as a ceiling: no entry's compressed bytes can exceed the file that contains them.
    s.fileSize = static_cast<std::uint64_t>(st.st_size);
    int code = 0;
    // Reading checks every part's size and CRC as its bytes arrive; the full
    // consistency check, which visits every local header up front, is kept
    // for archives that are rewritten.
    s.zip = zip_open(s.path.c_str(), writable ? ZIP_CHECKCONS : ZIP_RDONLY, &code);
    if (!s.zip) {
        // These codes mean the file could not be reached or read, or memory ran out; any other
        // code says something about the content and is reported as an invalid package.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT || code == ZIP_ER_MEMORY) {
            raise(msgid::opcpkg::CannotOpen, {s.fileName, zipErrorText(code)});
        }
        invalid(s, zipErrorText(code));
    }
    std::string contentTypes;
    std::string relationships;
    bool hasContentTypes = false;
    const zip_int64_t count = zip_get_num_entries(s.zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        zip_stat_t entry;
        if (zip_stat_index(s.zip, index, 0, &entry) != 0 || !(entry.valid & ZIP_STAT_NAME)) {
            invalid(s, zip_strerror(s.zip));
        }
        const std::string item = entry.name;
        if (item.empty()) invalid(s, "an item without name");
        if (item[0] == '/') invalid(s, "an absolute item name: " + item);
        if (item.find('\\') != std::string::npos) invalid(s, "an item name with a backslash: " + item);
        if ((entry.valid & ZIP_STAT_COMP_SIZE) && entry.comp_size > s.fileSize) {
            invalid(s, "the item " + item + " is larger than the file");
        }
        if ((entry.valid & ZIP_STAT_ENCRYPTION_METHOD) && entry.encryption_method != ZIP_EM_NONE) {
            invalid(s, "the item " + item + " is encrypted");
        }
        if ((entry.valid & ZIP_STAT_COMP_METHOD) && (entry.valid & ZIP_STAT_SIZE) &&
            (entry.valid & ZIP_STAT_COMP_SIZE)) {
            if (entry.comp_method == ZIP_CM_STORE && entry.size != entry.comp_size) {
                invalid(s, "the stored item " + item + " declares two sizes");
            }
            // Dividing keeps the check from overflowing, which multiplying a huge compressed size
            // could do. With 10 compressed bytes, 12383 declared bytes give 11 and pass, while
            // 12384 give 12, more than 10 + 1, and are refused. The added one leaves room for
            // rounding and tiny items.
            if (entry.comp_method == ZIP_CM_DEFLATE && entry.size / kDeflateMaxRatio > entry.comp_size + 1) {
                invalid(s, "the item " + item + " declares more bytes than it can hold");
            }
        }
        // Compared with letter case aside, so two spellings of this name count as two items and
        // are refused instead of one silently winning.
        if (sameFolded(item, kContentTypesItem)) {
            if (hasContentTypes) invalid(s, "two content type items");
            contentTypes = readItem(s, index, entry);
            hasContentTypes = true;
            continue;
        }
        // Must come before the test for "_rels/" below, which would otherwise skip the package's
        // own relationships along with those of the parts.
        if (item == kRelationshipsItem) {
            relationships = readItem(s, index, entry);
            continue;
        }
        if (item.back() == '/') continue;  // a folder entry
        // Relationships of parts other than the package are not read.
        if (item.compare(0, 6, "_rels/") == 0 || item.find("/_rels/") != std::string::npos) continue;
        const std::optional<std::u16string> decoded = decodeUri(item);
        if (!decoded) invalid(s, "an item name that is not percent-encoded UTF-8: " + item);
        std::unique_ptr<PartName> name;
        try {
            name = std::make_unique<PartName>(*decoded);
        } catch (const std::exception&) {
            invalid(s, "an item name that is no part name: " + item);
        }
        // Names are looked up by their folded form, so "/A.xml" and "/a.xml" are one part, while
        // the part itself keeps the spelling of the file.
        const std::u16string folded = foldCase(name->toString());
        if (s.byFoldedName.count(folded)) invalid(s, "two parts named " + item + ", letter case aside");
        // The content type stays empty for now: the item that lists the types may come anywhere in
        // the archive, so types are filled in after the loop. Any method other than store is noted
        // as CompressionNormal.
        auto impl = std::make_unique<Part::Impl>(
            state, *name, ContentType(u""), entry.comp_method == ZIP_CM_STORE ? CompressionNone : CompressionNormal);
        impl->index = index;
        impl->declaredSize = entry.size;
        impl->declaredCrc = entry.crc;
        // Taken before the push, so it equals the part's place in the list and the number stored
        // under its folded name.
        impl->position = s.parts.size();
        s.byFoldedName.emplace(folded, s.parts.size());
        s.parts.push_back(std::make_shared<Part>(std::move(impl)));
    }
    if (!hasContentTypes) invalid(s, "no " + kContentTypesItem);

    // Both maps use folded keys, as the part names do. If a key is declared twice, the later
    // declaration replaces the earlier one.
    std::unordered_map<std::u16string, std::u16string> defaults;
    std::unordered_map<std::u16string, std::u16string> overrides;
    for (const XmlElement& e : parseItem(s, contentTypes, kContentTypesItem)) {
        if (e.localName == u"Default") {
            defaults[foldCase(attribute(e, u"Extension"))] = attribute(e, u"ContentType");
        } else if (e.localName == u"Override") {
            const std::optional<std::u16string> name = decodeUri(toUtf8(attribute(e, u"PartName")));
            // An override whose name cannot be decoded is passed over, and does not refuse the
            // package.
            if (name) overrides[foldCase(*name)] = attribute(e, u"ContentType");
        }
    }
    for (const std::shared_ptr<Part>& part : s.parts) {
        Part::Impl& impl = part->impl();
        // An override for the exact name beats the default for its extension. A part with neither
        // keeps the empty type it was made with.
        const auto over = overrides.find(foldCase(impl.name.toString()));
        if (over != overrides.end()) {
            impl.contentType = ContentType(over->second);
        } else {
            const auto byExtension = defaults.find(foldCase(impl.name.getExtension()));
            if (byExtension != defaults.end()) impl.contentType = ContentType(byExtension->second);
        }
    }
    // A package without a relationships item, or with an empty one, is accepted and simply has
    // none.
    if (!relationships.empty()) {
        for (const XmlElement& e : parseItem(s, relationships, kRelationshipsItem)) {
            if (e.localName != u"Relationship") continue;
            const std::u16string id = attribute(e, u"Id");
            // Every relationship is resolved, whatever its type, so a single target outside the
            // package is enough to refuse the whole file.
            const std::u16string name = resolveTarget(s, attribute(e, u"Target"), attribute(e, u"TargetMode"));
            // Drops the leading slash of the part name; relationshipsXml puts it back when
            // writing.
            s.relationships.emplace_back(id, attribute(e, u"Type"), PartUri(name.substr(1)));
            // Remembered so that createInternalRelationship neither picks nor accepts an id the
            // file already uses.
            s.relationshipIds.insert(id);
        }
    }
}

// ---- writing ----

std::string contentTypesXml(const PackageState& s) {
    // Each part gets an Override of its own, even if its type was read from a Default. The single
    // Default covers the relationships item, which is not in the list of parts.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"";
    xml += kRelationshipsType;
    xml += "\"/>";
    for (const std::shared_ptr<Part>& part : s.parts) {
        const Part::Impl& impl = part->impl();
        xml += "<Override PartName=\"/" + xmlEscape(itemName(impl.name.toString())) + "\" ContentType=\"" +
               xmlEscape(toUtf8(impl.contentType.toString())) + "\"/>";
    }
    xml += "</Types>";
    return xml;
}

// Targets are held without a leading slash, so one is added for itemName, and one is written
// before its result to make the target absolute within the package.
std::string relationshipsXml(const PackageState& s) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Relationship& r : s.relationships) {
        xml += "<Relationship Id=\"" + xmlEscape(toUtf8(r.getId())) + "\" Type=\"" + xmlEscape(toUtf8(r.getType())) +
               "\" Target=\"/" + xmlEscape(itemName(u"/" + r.getTarget().toString())) + "\"/>";
    }
    xml += "</Relationships>";
    return xml;
}

std::string corePropertiesXml(const std::u16string& creator) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>" +
           xmlEscape(toUtf8(creator)) + "</dc:creator></cp:coreProperties>";
}

// Serves a created part's spooled bytes to the archive writer, announced as
// stored or as already deflated with their size and CRC, so that the writer
// copies them as they are.
struct PartSource {
    // Borrowed: the part and this source both have to live until zip_close returns or the archive
    // is discarded, since libzip calls back into them until then.
    Part::Impl* part;
    std::time_t mtime;
    // Together with offset this is the reading place: the piece being served and how many of its
    // bytes are already out.
    std::size_t piece = 0;
    std::uint64_t offset = 0;
    zip_error_t error;

    // Releases what zip_error_init set up in write, after the source has reached its final
    // address.
    ~PartSource() { zip_error_fini(&error); }
};

// The callback through which libzip pulls a part's bytes. Opening rewinds to the first piece, so
// the part can be read again from its start; a read that finds no pieces left returns 0, which
// means the end.
zip_int64_t servePart(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    PartSource& source = *static_cast<PartSource*>(userdata);
    Part::Impl& part = *source.part;
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source.piece = 0;
            source.offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            char* out = static_cast<char*>(data);
            zip_uint64_t done = 0;
            try {
                // Fills the buffer across piece borders: for 100 bytes with 60 left in the current
                // piece, it copies 60, moves to the next piece and copies 40. An empty piece
                // copies nothing and is stepped over, so the loop still advances.
                while (done < length && source.piece < part.pieces.size()) {
                    const Spool::Piece& piece = part.pieces[source.piece];
                    const std::uint64_t pieceSize = piece.size();
                    const std::uint64_t take = std::min<std::uint64_t>(length - done, pieceSize - source.offset);
                    if (piece.inFile()) {
                        part.package->spool->readFile(piece, source.offset, out + done, static_cast<std::size_t>(take));
                    } else {
                        std::memcpy(out + done, piece.data() + source.offset, static_cast<std::size_t>(take));
                    }
                    done += take;
                    source.offset += take;
                    if (source.offset == pieceSize) {
                        ++source.piece;
                        source.offset = 0;
                    }
                }
            } catch (const std::exception&) {
                // The exception stops here because it must not pass through the C library. The -1
                // tells libzip to fetch the stored error with ZIP_SOURCE_ERROR.
                zip_error_set(&source.error, ZIP_ER_READ, EIO);
                return -1;
            }
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
            st->size = part.size;
            st->mtime = source.mtime;
            // A stored part announces no CRC, as part.crc is kept for deflated parts only; libzip
            // computes it while copying.
            if (part.compression == CompressionNone) {
                // With both sizes known the writer need not go back to mend
                // the entry's header.
                st->valid |= ZIP_STAT_COMP_SIZE;
                st->comp_method = ZIP_CM_STORE;
                st->comp_size = part.size;
            } else {
                // The stored size includes the end bytes that write appended to the part
                // beforehand. It has to match what the pieces deliver, or the entry would declare
                // a wrong length.
                st->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
                st->comp_method = ZIP_CM_DEFLATE;
                st->comp_size = part.storedSize;
                st->crc = part.crc;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, length);
        case ZIP_SOURCE_FREE:
            // Nothing to release: the sources vector in write owns the PartSource.
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list takes a variable number of arguments, and -1 ends it.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Asked by libzip during zip_close; a nonzero answer makes it stop with ZIP_ER_CANCELLED. It only
// queries the interruption and does not use an interruption point, which would throw through C
// code.
int cancelWriting(zip_t*, void* userdata) {
    const PackageState& s = *static_cast<const PackageState*>(userdata);
    return s.cancelled() || boost::this_thread::interruption_requested() ? 1 : 0;
}

void addBuffer(PackageState& s, zip_t* zip, const std::string& item, const std::string& bytes) {
    // The last argument, 0, means libzip borrows the bytes, so the string passed in has to outlive
    // the zip_close or discard of the archive.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    // The overwrite flag replaces the item a modified package already has; in its absence the add
    // would fail on the existing name.
    if (!source || zip_file_add(zip, item.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        // The archive takes over the source only when the add succeeds, so after a failure it is
        // still ours to free.
        if (source) zip_source_free(source);
        raise(msgid::opcpkg::WriteFailed, {s.fileName, zip_strerror(zip)});
    }
}

}  // namespace

// ---- the state shared with parts ----

void PackageState::checkStop() const {
    // An interruption of the thread is reported before a cancel, so if both are pending the caller
    // gets boost::thread_interrupted.
    boost::this_thread::interruption_point();
    if (cancelled()) raise(msgid::opcpkg::Cancelled, {fileName});
}

// Keeps blocks in the order they were submitted, which a part's compressed bytes depend on. With A
// and B done and C running, collect(false) takes A and B and returns at C. With A still running,
// collect(true) waits for it, then takes whatever else is ready.
void PackageState::collect(bool wait) {
    while (!pending.empty()) {
        DeflateBlock& block = *pending.front().block;
        std::unique_lock<std::mutex> lock(block.mutex);
        while (!block.done) {
            if (!wait) return;
            // The wait is cut into 10 ms steps because Package::cancel only sets a flag and
            // signals nobody; each step gives checkStop a chance to see it.
            block.doneSignal.wait_for(lock, std::chrono::milliseconds(10));
            if (!block.done) {
                // Unlocked during the check, so the pool can mark the block done meanwhile.
                lock.unlock();
                checkStop();
                lock.lock();
            }
        }
        lock.unlock();
        // One block has been waited for; from here only blocks already done are taken.
        wait = false;
        // The copy keeps the block alive once its entry is gone. The entry leaves the queue before
        // take runs, so a take that throws cannot meet the same block again.
        const PendingBlock front = pending.front();
        pending.pop_front();
        front.part->take(*front.block);
    }
}

// Each round takes at least one block or throws, so the loop ends. After it, no part has a block
// outstanding in pending.
void PackageState::drain() {
    while (!pending.empty()) collect(true);
}

void PackageState::stopReading() {
    // The streams are closed before the inflating thread they read from is dropped. Once that
    // thread is gone, the caller may use or discard zip itself.
    for (const std::shared_ptr<Part>& part : parts) part->impl().closeInput();
    ahead.reset();
}

// ---- the package ----

class Package::Impl {
public:
    std::u16string fileName;
    std::u16string creator;
    // Made anew by each open. Parts from an earlier open keep the old state, which stays closed,
    // and are untouched by the new one.
    std::shared_ptr<PackageState> state;
    // Kept across opens so that cancel never races with open replacing the state.
    std::shared_ptr<std::atomic<bool>> cancelRequest = std::make_shared<std::atomic<bool>>(false);
    bool freshArchive = false;  // written from nothing at close
    // Writes finished parts of a fresh archive while later ones fill; made
    // at the first finishParts (refused when no thread is to be had: close
    // then writes every part).
    std::unique_ptr<PartWriter> writer;
    bool writerRefused = false;
    std::size_t finishedUpTo = 0;  // parts before this position are finished

    // A state exists while open is still reading and after abandon as well, so the mode is what
    // tells whether the package is open.
    PackageState& open() const {
        if (!state || state->mode < 0) wrongMode("opcpkg::Package: not open");
        return *state;
    }
    PackageState& writable(const char* operation) const {
        if (!state || !state->writable()) wrongMode(operation);
        return *state;
    }
    void abandon();
    void finishParts();
    void write();
    std::shared_ptr<Part> addPart(const PartName& name, const ContentType& type, CompressionType compression);
};

// Ends the package without writing. It serves the destructor, a failed open and every close, so it
// copes with a half-filled state and does no harm when run twice.
void Package::Impl::abandon() {
    // The writer goes first: it uses the parts and the spool, and takes the
    // file it did not finish back to how it was.
    writer.reset();
    writerRefused = false;
    finishedUpTo = 0;
    if (!state) return;
    PackageState& s = *state;
    s.stopReading();
    s.pending.clear();  // the pool finishes them on its own
    s.spareBlockBuffers.clear();
    s.spareTails.clear();
    // Drops the handle with nothing written. After a successful write it is already null, so the
    // rewritten file is left as it is.
    if (s.zip) zip_discard(s.zip);
    s.zip = nullptr;
    s.spool.reset();
    s.mode = -1;
    for (const std::shared_ptr<Part>& part : s.parts) {
        part->impl().pieces = {};
        part->impl().current = {};
    }
    // Parts hold the state: letting go of them here ends the cycle. Handles
    // callers keep see a closed package.
    s.parts.clear();
    s.byFoldedName.clear();
}

// Leaves the mode check to its callers and relies on the state being there. A name that differs
// from an existing part only in letter case is a duplicate.
std::shared_ptr<Part> Package::Impl::addPart(const PartName& name, const ContentType& type,
                                             CompressionType compression) {
    PackageState& s = *state;
    const std::u16string folded = foldCase(name.toString());
    if (s.byFoldedName.count(folded)) raise(msgid::opcpkg::DuplicatePartName, {name.toString()});
    auto impl = std::make_unique<Part::Impl>(state, name, type, compression);
    // Separates parts with spooled bytes from those read out of the file; the writing code below
    // acts only on the former.
    impl->created = true;
    s.byFoldedName.emplace(folded, s.parts.size());
    s.parts.push_back(std::make_shared<Part>(std::move(impl)));
    return s.parts.back();
}

namespace {

// The parts the writer did not take, in creation order, then the content
// types and relationships, which name every part; after the writer's parts.
void writeFresh(PackageState& s, PartWriter* writer) {
    std::unique_ptr<ArchiveStream> own;
    ArchiveStream* archive = nullptr;
    if (writer) {
        // The writer's archive already holds the parts handed to it, so the rest is added to that
        // same stream; a second one would start the file over.
        archive = &writer->finish();
    } else {
        own = std::make_unique<ArchiveStream>(s);
        archive = own.get();
    }
    std::vector<ArchiveItem> items;
    for (const std::shared_ptr<Part>& part : s.parts) {
        const Part::Impl& impl = part->impl();
        // Handed parts are already with the writer, and listing them again would put them in the
        // archive twice.
        if (impl.created && !impl.handed) items.push_back(partItem(impl));
    }
    const auto addXml = [&](const std::string& name, const std::string& xml) {
        ArchiveItem item;
        item.name = name;
        item.deflated = true;
        // Size and CRC describe the plain XML, while storedSize below counts the deflated bytes,
        // as a zip entry requires.
        item.size = xml.size();
        item.crc = static_cast<std::uint32_t>(
            crc32_z(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<z_size_t>(xml.size())));
        item.bytes = deflateWhole(xml);
        item.storedSize = item.bytes.size();
        items.push_back(std::move(item));
    };
    addXml(kContentTypesItem, contentTypesXml(s));
    addXml(kRelationshipsItem, relationshipsXml(s));
    archive->add(items);
    archive->finish();
}

}  // namespace

// Closes the parts created so far to further bytes and, for a fresh archive, passes them to a
// background writer. The state of earlier failures is looked at first, so a broken package or a
// failed writer is reported here and not only at close.
void Package::Impl::finishParts() {
    PackageState& s = *state;
    s.checkStop();
    if (s.broken) raise(msgid::opcpkg::WriteFailed, {s.fileName, "an earlier write to a part failed"});
    if (writer) writer->check();
    std::vector<Part::Impl*> batch;
    // The position carries over between calls, so each call handles just the parts added since the
    // last one. If submit throws, the position stays at the failing part.
    for (; finishedUpTo < s.parts.size(); ++finishedUpTo) {
        Part::Impl& impl = s.parts[finishedUpTo]->impl();
        if (!impl.created) continue;
        if (impl.compression != CompressionNone) {
            try {
                impl.submit();
            } catch (...) {
                // The failed part may have lost bytes, so the whole package is marked and close
                // will refuse to write it.
                s.broken = true;
                throw;
            }
        }
        impl.finished = true;
        // A finished part needs its tail no longer, so the buffer goes to the parts that follow,
        // up to 256 of them. The assignment after it frees the memory if the store was full.
        if (impl.lastInputTail.capacity() != 0 && s.spareTails.size() < PackageState::kSpareTails)
            s.spareTails.push_back(std::move(impl.lastInputTail));
        impl.lastInputTail = std::vector<char>();
        batch.push_back(&impl);
    }
    // In a modified file the parts are only marked finished; they are written at close, since the
    // old archive has to be rewritten as a whole.
    if (!freshArchive || batch.empty()) return;
    if (!writer && !writerRefused) {
        try {
            writer = std::make_unique<PartWriter>(s);
        } catch (const std::system_error&) {
            // Remembered so that later calls do not try for a thread again. The parts stay
            // unhanded, and write picks them up at close.
            writerRefused = true;
        }
    }
    if (!writer) return;
    // Every block on the pool is of a part just finished: those of earlier
    // batches went with them.
    for (Part::Impl* part : batch) part->handed = true;
    // The writer now owns the blocks on the pool too, so collect on this thread no longer meets
    // them.
    writer->hand(std::move(batch), std::move(s.pending));
    // A moved-from deque has no promised content; clearing makes it surely empty for the next
    // parts.
    s.pending.clear();
}

// The order matters: the last bytes are submitted, every block is collected, each stream is ended,
// reading stops, and only then is the archive written. Parts handed to the writer are left out of
// the first steps, since its thread works on them.
void Package::Impl::write() {
    PackageState& s = *state;
    s.checkStop();
    if (s.broken) raise(msgid::opcpkg::WriteFailed, {s.fileName, "an earlier write to a part failed"});
    if (writer) writer->check();
    for (const std::shared_ptr<Part>& part : s.parts) {
        Part::Impl& impl = part->impl();
        if (impl.created && !impl.handed && impl.compression != CompressionNone) impl.submit();
    }
    // Collecting a block appends to its part, so all of them must be in before the end bytes are
    // added below.
    s.drain();
    for (const std::shared_ptr<Part>& part : s.parts) {
        Part::Impl& impl = part->impl();
        if (impl.created && !impl.handed && impl.compression != CompressionNone) {
            // Ends the deflate stream once per part, after its last block. The bytes count towards
            // storedSize, which is the size announced to the archive.
            s.spool->append(impl.pieces, reinterpret_cast<const char*>(kDeflateEnd), sizeof kDeflateEnd);
            impl.storedSize += sizeof kDeflateEnd;
        }
    }
    // The archive is rewritten below; the reading handle goes first.
    s.stopReading();
    // The last chance to stop before the writing of the archive begins.
    s.checkStop();

    if (freshArchive) {
        writeFresh(s, writer.get());
        return;
    }
    // A package opened to modify its file: the archive library adds the new
    // parts to it.
    zip_t* zip = s.zip;
    zip_register_cancel_callback_with_state(zip, cancelWriting, nullptr, &s);
    // The archive borrows these until it is closed or dropped: the guard,
    // made after them, drops an archive left open before they go.
    const std::string contentTypes = contentTypesXml(s);
    const std::string relationships = relationshipsXml(s);
    std::vector<std::unique_ptr<PartSource>> sources;
    struct DropOnFailure {
        PackageState& s;
        ~DropOnFailure() {
            if (s.zip) zip_discard(s.zip);
            // Cleared so that abandon, which runs after a failure, does not discard the same
            // archive a second time.
            s.zip = nullptr;
        }
    } guard{s};
    addBuffer(s, zip, kContentTypesItem, contentTypes);
    addBuffer(s, zip, kRelationshipsItem, relationships);
    const std::time_t now = std::time(nullptr);
    for (const std::shared_ptr<Part>& part : s.parts) {
        Part::Impl& impl = part->impl();
        if (!impl.created) continue;
        // Held by pointer because libzip keeps the address it is given, which must not move when
        // the vector grows.
        sources.push_back(std::make_unique<PartSource>(PartSource{&impl, now, 0, 0, {}}));
        // Done on the final object, after the temporary one used to build it has been destroyed
        // with its own error.
        zip_error_init(&sources.back()->error);
        zip_source_t* source = zip_source_function(zip, servePart, sources.back().get());
        const std::string item = itemName(impl.name.toString());
        // No overwrite flag here: a name that is already in the archive makes the add fail instead
        // of replacing an existing part.
        const zip_int64_t index = source ? zip_file_add(zip, item.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            raise(msgid::opcpkg::WriteFailed, {s.fileName, zip_strerror(zip)});
        }
        // Left at its default, libzip would deflate a stored part. Deflated parts need no such
        // call, as their announced method already matches and their bytes are copied.
        if (impl.compression == CompressionNone) {
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    }
    // The real work happens here: libzip reads the sources and builds the new file. Adding above
    // only recorded what to write.
    if (zip_close(zip) != 0) {
        const bool stopped = zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_CANCELLED;
        // Copied now, because the message belongs to the archive that the guard discards on the
        // way out.
        const std::string reason = zip_strerror(zip);
        // The writer leaves the file as it was; its temporary copy is gone.
        if (stopped) {
            // Raises the exception that fits the cause, an interruption or a cancel; the line
            // after it covers the case where neither shows any more.
            s.checkStop();
            raise(msgid::opcpkg::Cancelled, {s.fileName});
        }
        raise(msgid::opcpkg::WriteFailed, {s.fileName, reason});
    }
    // A successful zip_close has freed the archive, so the guard and abandon must find nothing to
    // discard.
    s.zip = nullptr;
}

// Only keeps the names; the file is first touched by open.
Package::Package(std::u16string fileName, std::u16string creator) : impl_(std::make_unique<Impl>()) {
    impl_->fileName = std::move(fileName);
    impl_->creator = std::move(creator);
}

// A package that was not closed is dropped unwritten: only close writes.
Package::~Package() { impl_->abandon(); }

void Package::open(int mode) {
    if (mode < ReadMode || mode > ModifyMode) raise(msgid::opcpkg::WrongMode, {"opcpkg::Package::open"});
    if (isOpen()) {
        const int current = impl_->state->mode;
        // Opening again in the same mode does nothing, and a package being created already allows
        // what ModifyMode asks for. Any other change of mode needs a close first.
        if (current == mode || (current == CreateMode && mode == ModifyMode)) return;
        wrongMode("opcpkg::Package::open");
    }
    auto state = std::make_shared<PackageState>();
    state->fileName = impl_->fileName;
    state->path = toUtf8(impl_->fileName);
    state->creator = impl_->creator;
    // A cancel that came before this open is forgotten; it applies to the package as opened from
    // here on.
    impl_->cancelRequest->store(false);
    state->cancelRequest = impl_->cancelRequest;
    impl_->freshArchive = false;
    struct stat st {};
    const bool exists = ::stat(state->path.c_str(), &st) == 0;
    if (mode == ReadMode) {
        // Set before reading so that abandon can reach the archive if reading fails. The mode is
        // still -1, so isOpen stays false until everything has been read.
        impl_->state = state;
        try {
            readArchive(state, false);
        } catch (...) {
            impl_->abandon();
            throw;
        }
        state->mode = mode;
        return;
    }
    // A missing or empty file has nothing to modify and is treated like a new one, in the branch
    // below.
    if (mode == ModifyMode && exists && st.st_size > 0) {
        impl_->state = state;
        try {
            readArchive(state, true);
        } catch (...) {
            impl_->abandon();
            throw;
        }
    } else {
        // The file is made now, so a folder that refuses it fails here;
        // its content (if any) stays until close replaces it.
        const int fd = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) raise(msgid::opcpkg::CannotOpen, {impl_->fileName, std::strerror(errno)});
        ::close(fd);
        impl_->state = state;
        impl_->freshArchive = true;
    }
    // The spool gets the folder of the package itself and the memory bound in force at this
    // moment.
    state->spool = std::make_unique<Spool>(directoryOf(state->path), g_spoolBound.load());
    // Has to come before the core properties are added, since createInternalRelationship refuses a
    // state that is not writable.
    state->mode = mode;
    if (impl_->freshArchive) {
        std::shared_ptr<Part> core =
            impl_->addPart(PartName(kCorePropertiesName), ContentType(kCorePropertiesType), CompressionNormal);
        const std::string xml = corePropertiesXml(impl_->creator);
        core->getOutputStream()->write(xml.data(), xml.size());
        // With an empty id one is generated; in a new package this first one becomes "R1".
        createInternalRelationship(kCorePropertiesRelType, PartUri(kCorePropertiesName), u"");
    }
}

bool Package::isOpen() const { return impl_->state && impl_->state->mode >= 0; }

int Package::getMode() const { return isOpen() ? impl_->state->mode : -1; }

void Package::close(bool discard) {
    if (!isOpen()) return;
    // A package opened for reading has nothing to write, so closing it equals discarding it.
    if (discard || !impl_->state->writable()) {
        impl_->abandon();
        return;
    }
    try {
        impl_->write();
    } catch (...) {
        // The package ends up closed even when writing failed; a second close then does nothing,
        // and the caller learns of the failure from the exception.
        impl_->abandon();
        throw;
    }
    impl_->abandon();
}

// Touches only the flag, never the state, so it can run on another thread during open or close.
// The working thread notices it at its next check.
void Package::cancel() { impl_->cancelRequest->store(true); }

void Package::finishParts() {
    // Checks the mode first, because Impl::finishParts uses the state without testing it.
    impl_->writable("opcpkg::Package::finishParts");
    impl_->finishParts();
}

const std::u16string& Package::getFileName() const { return impl_->fileName; }
const std::u16string& Package::getCreator() const { return impl_->creator; }

std::shared_ptr<Part> Package::createPart(const PartName& name, const ContentType& contentType,
                                          const PhysicalPartInfo& storage) {
    impl_->writable("opcpkg::Package::createPart");
    const CompressionType compression = storage.getCompressionType();
    // Other values of the enumeration are refused here, before a part exists, so a failed call
    // leaves the package as it was.
    if (compression != CompressionNone && compression != CompressionNormal && compression != CompressionFastest) {
        raise(msgid::opcpkg::InvalidCompression, {static_cast<int>(compression)});
    }
    return impl_->addPart(name, contentType, compression);
}

// Finds parts read from the file and parts just created alike, whatever the letter case of the
// name asked for.
std::shared_ptr<Part> Package::getPart(const PartName& name) const {
    const PackageState& s = impl_->open();
    const auto found = s.byFoldedName.find(foldCase(name.toString()));
    if (found == s.byFoldedName.end()) raise(msgid::opcpkg::NoSuchPart, {name.toString()});
    return s.parts[found->second];
}

bool Package::hasPart(const PartName& name) const {
    const PackageState& s = impl_->open();
    return s.byFoldedName.count(foldCase(name.toString())) > 0;
}

// Returns a copy of the list, so the caller may go on creating parts while walking through it.
std::vector<std::shared_ptr<Part>> Package::getParts() const { return impl_->open().parts; }

Relationship Package::createInternalRelationship(const std::u16string& type, const PartUri& target,
                                                 const std::u16string& id) {
    PackageState& s = impl_->writable("opcpkg::RelationshipSource::createInternalRelationship");
    // Refuses a target that is no valid part name and gives it the form with a leading slash.
    // Whether such a part exists is not checked.
    const PartName name(target);
    std::u16string chosen = id;
    if (chosen.empty()) {
        // Counts on until an id is free: if the file already uses "R1" and "R2", the first one
        // generated is "R3". The counter is not reset, so later calls do not retry those numbers.
        do {
            const std::string n = "R" + std::to_string(s.nextRelationshipId++);
            chosen.assign(n.begin(), n.end());
        } while (s.relationshipIds.count(chosen));
    } else if (s.relationshipIds.count(chosen)) {
        // An id chosen by the caller is never altered; a clash is an error, raised before anything
        // is recorded.
        raise(msgid::opcpkg::DuplicateRelationshipId, {chosen});
    }
    s.relationshipIds.insert(chosen);
    s.relationships.emplace_back(chosen, type, PartUri(name.toString().substr(1)));
    return s.relationships.back();
}

std::vector<Relationship> Package::getRelationshipsByType(const std::u16string& type) const {
    std::vector<Relationship> out;
    for (const Relationship& r : impl_->open().relationships) {
        // Types are compared exactly, letter case included, and the matches keep the order in
        // which they were read or added.
        if (r.getType() == type) out.push_back(r);
    }
    return out;
}

void Package::setSpoolMemoryBound(std::size_t bytes) { g_spoolBound.store(bytes); }
std::size_t Package::spoolMemoryBound() { return g_spoolBound.load(); }

PhysicalPartInfo::~PhysicalPartInfo() = default;
PartStorageInfo::~PartStorageInfo() = default;
RelationshipSource::~RelationshipSource() = default;

}  // namespace opcpkg
