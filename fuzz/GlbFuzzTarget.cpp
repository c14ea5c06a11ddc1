// libFuzzer's entry: every input is one GLB file.

#include "fuzz/GlbFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quillora::fuzz::readGlbOnce({data, size});
    return 0;
}
