#pragma once
// ELF files, 32- or 64-bit, either byte order: every loadable segment's file bytes at its
// physical (load) address. Sections outside a loadable segment, and the zero fill past a
// segment's file size, write nothing.

#include "image/ImageReader.h"

class TElfReader : public TImageReader {
public:
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;
};
