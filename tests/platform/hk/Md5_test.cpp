/*
 * Checks an MD5 accumulator against known digests, with input fed whole or in pieces of several
 * sizes. A hk_md5ChecksumRec gathers bytes through addn; getValueAndReset ends the message,
 * returns four words and leaves the object ready for a new message. The static toHex turns those
 * words into the hex text that the tests compare.
 */
#include <hk/hk_md5ChecksumRec.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string digestOf(const std::string& text, std::size_t piece) {
    hk_md5ChecksumRec md5;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // Empty text skips the loop, so its digest comes from an object that was fed nothing. The last
    // piece is cut to what remains: 10 bytes in pieces of 7 go in as 7 and 3.
    for (std::size_t at = 0; at < text.size(); at += piece)
        md5.addn(bytes + at, static_cast<unsigned long>(std::min(piece, text.size() - at)));
    return hk_md5ChecksumRec::toHex(md5.getValueAndReset());
}

TEST(HkMd5, KnownVectorsWholeAndInPieces) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : vectors) {
        // MD5 works on 64-byte blocks, so 1 and 7 leave partly filled blocks between calls, 64
        // fills one exactly, and size + 1 passes the whole text in one call. The 80-byte vector in
        // pieces of 64 goes in as 64 and 16.
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), text.size() + 1})
            EXPECT_EQ(digestOf(text, piece), hex) << '"' << text << "\" in pieces of " << piece;
    }
}

TEST(HkMd5, WordsAreDigestBytesLeastSignificantFirst) {
    hk_md5ChecksumRec md5;
    hk_md5ChecksumRec::Value v = md5.getValueAndReset();  // MD5 of nothing: d41d8cd9 8f00b204 ...
    // The first digest byte sits in the lowest byte of the word: d4 1d 8c d9 reads as 0xd98c1dd4.
    EXPECT_EQ(v[0], 0xd98c1dd4u);
    EXPECT_EQ(v[1], 0x04b2008fu);
    EXPECT_EQ(v[2], 0x980980e9u);
    EXPECT_EQ(v[3], 0x7e42f8ecu);
}

TEST(HkMd5, TakingTheValueStartsAfresh) {
    hk_md5ChecksumRec md5;
    const unsigned char abc[] = {'a', 'b', 'c'};
    md5.addn(abc, 3);
    EXPECT_EQ(hk_md5ChecksumRec::toHex(md5.getValueAndReset()), "900150983cd24fb0d6963f7d28e17f72");
    // Nothing was added since the last take, so this is the digest of empty input, not that of abc
    // again.
    EXPECT_EQ(hk_md5ChecksumRec::toHex(md5.getValueAndReset()), "d41d8cd98f00b204e9800998ecf8427e");
    md5.addn(abc, 1);
    // A null pointer is accepted with a count of zero and leaves the running digest as it was.
    md5.addn(nullptr, 0);
    EXPECT_EQ(hk_md5ChecksumRec::toHex(md5.getValueAndReset()), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(HkMd5, MillionAsInPiecesOf65535) {
    const std::string block(65535, 'a');
    hk_md5ChecksumRec md5;
    std::size_t left = 1000000;
    while (left > 0) {
        // 15 full blocks make 983025 bytes and the last call adds the remaining 16975. As 65535 is
        // one short of a multiple of 64, successive calls start at shifting places within an MD5
        // block.
        std::size_t n = std::min(left, block.size());
        md5.addn(reinterpret_cast<const unsigned char*>(block.data()), static_cast<unsigned long>(n));
        left -= n;
    }
    EXPECT_EQ(hk_md5ChecksumRec::toHex(md5.getValueAndReset()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
