#pragma once
// Raw binary files: the file's bytes from a base address the user gives; a file that does not
// fit the flash from there is refused.

#include "image/ImageReader.h"

#include <cstdint>

class TBinaryReader : public TImageReader {
public:
    explicit TBinaryReader(std::uint32_t base) : base_(base) {}
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;

private:
    std::uint32_t base_;
};
