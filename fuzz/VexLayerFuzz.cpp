// libFuzzer target of the host data-file layer alone: every input is opened
// as a file and all its variables are read. Malformed input must end in
// vexapi::Error or a refused open, never a crash, leak or huge allocation;
// without the repository around it this runs thousands of inputs a second.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <intl/convert.hpp>
#include <string>
#include <vexapi/vexapi.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        char pattern[] = "/tmp/kiv_vexlayerfuzz_XXXXXX";
        return std::string(::mkdtemp(pattern)) + "/input.kvx";
    }();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vexapi::VEXFile* file = vexapi::vexOpen(intl::to_ustring(path), "r");
    if (!file) return 0;
    try {
        hxDestroyArray(vexapi::vexLoadMatching(file, "*"));
    } catch (const vexapi::Error&) {
    }
    vexapi::vexClose(file);
    return 0;
}
