/*
 * Hands out random UUIDs, and 64-bit ids taken from the first eight bytes of a UUID, and converts
 * such ids to UUID text and back. Generation and parsing share one process-wide bundle behind a
 * spin lock, while formatting touches no shared state and takes no lock.
 */
#include "kivstore/core/IdGenerator.hpp"

#include <atomic>
#include <thread>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace kiv {

class IdGenerator::GeneratorUtil {
public:
    // Held only for one random read or one parse, so spinning briefly
    // before yielding beats a sleeping mutex.
    class Lock {
    public:
        explicit Lock(std::atomic<std::uint8_t>& flag) : flag_(flag) {
            unsigned backoff = 1;
            while (flag_.exchange(1, std::memory_order_acquire) == 1) {
                // The waits are 1, 2, 4, 8 and 16 pauses; after those 31 the thread yields between
                // attempts.
                if (backoff <= 16) {
                    for (unsigned i = 0; i < backoff; ++i) {
                        pause();
                    }
                    backoff *= 2;
                } else {
                    std::this_thread::yield();
                }
            }
        }
        ~Lock() { flag_.store(0, std::memory_order_release); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        static void pause() {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
        std::atomic<std::uint8_t>& flag_;
    };

    std::atomic<std::uint8_t> lock{0};
    boost::uuids::random_generator random;
    boost::uuids::string_generator parser;
};

namespace {

std::int64_t lowEightBytes(const boost::uuids::uuid& u) {
    std::uint64_t v = 0;
    // Going from byte 7 down leaves byte 0 lowest: bytes 01 02 followed by zeros give 0x0201,
    // which is 513.
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | u.data[i];
    }
    return static_cast<std::int64_t>(v);
}

}  // namespace

IdGenerator::GeneratorUtil& IdGenerator::generatorUtil() {
    // Never destroyed: ids may still be asked for while the process unloads.
    static GeneratorUtil* util = new GeneratorUtil();
    return *util;
}

boost::uuids::uuid IdGenerator::generateUUID() {
    GeneratorUtil& util = generatorUtil();
    GeneratorUtil::Lock guard(util.lock);
    return util.random();
}

// Byte 6 of a version-4 UUID carries the version, so bits 52 to 55 of the id are fixed at 0100.
std::int64_t IdGenerator::generateIntegerUUID() {
    return lowEightBytes(generateUUID());
}

std::string IdGenerator::getStringFromUUID(const long& id) {
    // The braces zero all sixteen bytes, and the loop then fills only the first eight.
    boost::uuids::uuid u{};
    auto v = static_cast<std::uint64_t>(id);
    for (int i = 0; i < 8; ++i) {
        u.data[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return boost::uuids::to_string(u);
}

// Reverses getStringFromUUID, since both use the same byte order.
std::int64_t IdGenerator::getUUIdFromString(const std::string& text) {
    GeneratorUtil& util = generatorUtil();
    GeneratorUtil::Lock guard(util.lock);
    return lowEightBytes(util.parser(text));
}

}  // namespace kiv
