#pragma once
// ELF files, 32- or 64-bit, either byte order, for the boards' CPUs (SH and H8): every loadable
// segment's file bytes at its physical (load) address. Sections outside a loadable segment,
// and the zero fill past a segment's file size, write nothing. A segment's bytes outside the
// flash range are skipped with one range-error line, and the load goes on.

#include "image/ImageReader.h"

class TElfReader : public TImageReader {
public:
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;
};
