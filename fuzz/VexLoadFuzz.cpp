// libFuzzer target: each input is loaded as a whole-repository host data file
// into a scratch repository. A load may fail, but a failed load must leave the
// repository exactly as it was; anything else aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <hostfn/RecordingInterpreter.hpp>
#include <intl/convert.hpp>
#include <memory>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <string>
#include <vector>

#include "VexFuzzSupport.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"

namespace {

struct Scratch {
    std::string folder;
    std::string input;
    hostfn::RecordingInterpreter host{false};
    std::unique_ptr<kiv::ObjectManager> manager;
    int generation = 0;

    Scratch() {
        char pattern[] = "/tmp/kiv_vexfuzz_XXXXXX";
        folder = ::mkdtemp(pattern);
        ::setenv("TMPDIR", folder.c_str(), 1);
        input = folder + "/input.kvx";
        kivtest::registerVexHostFunctions(host);
        reopen();
    }

    // A new repository file: a load that succeeded has changed the old one.
    void reopen() {
        manager.reset();
        manager = kivfuzz::scratchRepository(folder + "/repo" + std::to_string(generation++) + ".orq");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch* scratch = new Scratch();
    {
        std::ofstream out(scratch->input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const kivfuzz::Snapshot before = kivfuzz::snapshot(*scratch->manager);
    bool failed = false;
    try {
        scratch->manager->load(intl::to_ustring(scratch->input), std::string());
    } catch (...) {
        failed = true;
    }
    if (failed) {
        if (kivfuzz::snapshot(*scratch->manager) != before) {
            std::fprintf(stderr, "a failed load changed the repository\n");
            std::abort();
        }
    } else {
        scratch->reopen();
    }
    return 0;
}
