/*
 * Checks that bytes survive the trip through Serialize and Deserialize, that damaged input is
 * refused, and that lists of chunks are decoded and joined in order. archiveOf and decoded give
 * each call a fresh output vector, and pattern supplies predictable bytes, so whole vectors can be
 * compared. The calls treat an existing output differently: Serialize appends to it, while
 * Deserialize and the concatenate functions replace it.
 */
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivstore/utils/DataSerializationUtil.hpp"

namespace kivtest {
namespace {

using kiv::DataSerializationUtil;
using Bytes = std::vector<char>;

Bytes archiveOf(const Bytes& bytes) {
    // Starts empty because Serialize appends; otherwise the result would be more than the archive.
    Bytes out;
    DataSerializationUtil::Serialize(bytes.data(), bytes.size(), out);
    return out;
}

Bytes decoded(const Bytes& archive) {
    Bytes out;
    DataSerializationUtil::Deserialize(archive.data(), archive.size(), out);
    return out;
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    // Multiplying by an odd number modulo 256 repeats no value within 256 steps, so pattern(256)
    // holds every byte value once. It starts 3, 10, 17, reaches 255 at index 36 and goes on with
    // 6.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 7 + 3);
    return b;
}

TEST(DataSerializationUtil, BytesComeBackFromTheirArchive) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Case> cases{{"no bytes", {}},
                                  {"one zero byte", Bytes(1, '\0')},
                                  {"every byte value", pattern(256)},
                                  // More than the stream's buffer.
                                  {"100,000 bytes", pattern(100000)}};
    for (const Case& c : cases) {
        const Bytes archive = archiveOf(c.bytes);
        // Even an empty input yields a non-empty archive, which keeps "no bytes" distinct from a
        // missing archive.
        EXPECT_FALSE(archive.empty()) << c.what;
        EXPECT_EQ(decoded(archive), c.bytes) << c.what;
    }
}

TEST(DataSerializationUtil, SerializeAppendsAndDeserializeReadsTheFirstArchive) {
    const Bytes first = pattern(10), second = pattern(40);
    const Bytes prefix{'a', 'b'};
    Bytes out = prefix;
    DataSerializationUtil::Serialize(first.data(), first.size(), out);
    const std::size_t afterFirst = out.size();
    DataSerializationUtil::Serialize(second.data(), second.size(), out);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), prefix);
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + static_cast<std::ptrdiff_t>(afterFirst)), archiveOf(first));

    // Skips the two prefix bytes, because decoding starts at the first byte given. The second
    // archive stays behind the first and must be ignored.
    const Bytes both(out.begin() + 2, out.end());
    // Holds 500 bytes beforehand, so the ten expected ones show that old content is dropped and
    // not just overwritten.
    Bytes result = pattern(500);
    DataSerializationUtil::Deserialize(both.data(), both.size(), result);
    EXPECT_EQ(result, first);
}

TEST(DataSerializationUtil, CutOrForeignArchiveIsRefused) {
    const Bytes archive = archiveOf(pattern(64));
    // A single missing byte at the end must be enough for a refusal.
    const Bytes cut(archive.begin(), archive.end() - 1);
    const Bytes foreign = pattern(64);
    EXPECT_THROW(decoded(cut), std::exception);
    EXPECT_THROW(decoded(foreign), std::exception);
    EXPECT_THROW(decoded(Bytes()), std::exception);
}

// Header lengths and element counts come from the buffer: a corrupt one must
// fail, not allocate what it claims (the sanitizer build aborts on that).
TEST(DataSerializationUtil, ACorruptByteAnywhereFailsOrDecodesWithinTheArchive) {
    const Bytes archive = archiveOf(pattern(16));
    for (std::size_t at = 0; at < archive.size(); ++at) {
        Bytes corrupt = archive;
        corrupt[at] = static_cast<char>(0xFF);
        try {
            // Either outcome passes, since a changed payload byte can still decode. The archive's
            // size is a fair bound because each decoded element takes one byte of it. An exception
            // not derived from std::exception would fail the test.
            EXPECT_LE(decoded(corrupt).size(), corrupt.size()) << "byte " << at;
        } catch (const std::exception&) {
        }
    }
}

TEST(DataSerializationUtil, ChunksAreDecodedInPlaceUpToTheFirstEmptyOne) {
    const Bytes a = pattern(5), c = pattern(9);
    std::vector<Bytes> chunks{archiveOf(a), archiveOf(c)};
    DataSerializationUtil::deserializeDataChunks(chunks);
    EXPECT_EQ(chunks, (std::vector<Bytes>{a, c}));

    chunks = {archiveOf(a), Bytes(), archiveOf(c)};
    EXPECT_THROW(DataSerializationUtil::deserializeDataChunks(chunks), std::out_of_range);
    // There is no rollback: the chunk ahead of the empty one is already decoded, and the one after
    // it is still an archive.
    EXPECT_EQ(chunks[0], a);
    EXPECT_EQ(chunks[2], archiveOf(c));

    std::vector<Bytes> none;
    DataSerializationUtil::deserializeDataChunks(none);
    EXPECT_TRUE(none.empty());
}

TEST(DataSerializationUtil, ConcatenationJoinsInOrderAndReplacesTheOutput) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> chunks;
        std::vector<double> before, expected;
    };
    const std::vector<Case> cases{
        {"empty list", {}, {9, 9}, {}},
        {"empty chunks add nothing", {{}, {1, 2}, {}, {3}}, {}, {1, 2, 3}},
        {"a longer output is cut", {{1}, {2}}, {9, 9, 9, 9}, {1, 2}},
    };
    // Each output starts with the case's old values. {9, 9, 9, 9} must end as {1, 2}, with no
    // nines left at the tail.
    for (const Case& c : cases) {
        std::vector<double> out = c.before;
        DataSerializationUtil::concatenateTimeChunks(c.chunks, out);
        EXPECT_EQ(out, c.expected) << c.what;
    }

    // The byte and epoch variants follow the same rule: the 'x' is replaced and the empty middle
    // chunk adds nothing.
    Bytes bytes{'x'};
    DataSerializationUtil::concatenateDataChunks({{'a', 'b'}, {}, {'c'}}, bytes);
    EXPECT_EQ(bytes, (Bytes{'a', 'b', 'c'}));
    std::vector<std::uint64_t> epochs;
    DataSerializationUtil::concatenateEpochIdxChunks({{7}, {8, 9}}, epochs);
    EXPECT_EQ(epochs, (std::vector<std::uint64_t>{7, 8, 9}));
}

}  // namespace
}  // namespace kivtest
