// Any bytes as an ELF file, then as a raw binary at a base taken from the input, so that
// both readers that work on offsets and sizes read from the file see every shape.

#include "fuzz/FuzzProgramFile.h"
#include "image/BinaryFile.h"
#include "image/ElfFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto control = static_cast<std::uint8_t>(size);
    TElfReader elf;
    FuzzImageReader(elf, data, size, control);
    const std::uint32_t base = size > 8 ? (std::uint32_t{data[7]} << 16 | std::uint32_t{data[8]} << 8) : 0;
    TBinaryReader binary(base);
    FuzzImageReader(binary, data, size, control);
    return 0;
}
