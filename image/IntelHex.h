#pragma once
// Intel HEX files: data records (00), the end record (01), segment (02) and linear (04)
// extended addresses; the start addresses (03, 05) are checked and set nothing. A file without
// its end record is refused: it was cut off. Bytes outside the flash range are skipped with one
// range-error line per record, and the load goes on.

#include "image/ImageReader.h"

class TIntelHexReader : public TImageReader {
public:
    bool Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log) override;
};
