// Any bytes as an Intel HEX file. The size picks the device's flash end and the page shift, so
// one input explores one of them and the corpus covers them all.

#include "fuzz/FuzzProgramFile.h"
#include "image/IntelHex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TIntelHexReader reader;
    FuzzImageReader(reader, data, size, static_cast<std::uint8_t>(size));
    return 0;
}
