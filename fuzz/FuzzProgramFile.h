#pragma once
// Drives one program-file reader over any bytes, as LoadFlashImage does, and checks what a
// load promises: the count returned is the presence map's, and a refused file loads nothing.

#include "fuzz/MemoryFile.h"
#include "image/FlashImage.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <memory>

inline void FuzzImageReader(TImageReader& reader, const std::uint8_t* data, std::size_t size, std::uint8_t control)
{
    static TMemoryFile memory;
    static const auto state = std::make_unique<TWriteState>();
    if (!memory.Valid() || !memory.Assign(data, size))
        __builtin_trap();
    (void)DetectFileFormat(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                           QStringLiteral("fuzz.bin"));

    // The flash ends and page shifts of the catalogue's devices and of every unit size.
    constexpr std::array<std::int32_t, 3> kRomEnds{0x1FFFF, 0x7FFFF, 0xFFFFF};
    state->RomStart = 0;
    state->RomEnd = kRomEnds[(control >> 3) % 3];
    state->PageShift = 4 + control % 7;

    QFile file(memory.Path());
    if (!file.open(QIODevice::ReadOnly))
        __builtin_trap();
    TFlashImageBuilder image(*state, [](const QString&) {});
    const bool loaded = reader.Read(file, image, [](const QString&) {});
    if (!loaded)
        image.Discard();
    const auto lastPage = static_cast<std::size_t>(state->RomEnd >> state->PageShift);
    const auto marked = std::count_if(state->WorkBuffer.begin(), state->WorkBuffer.begin() + lastPage + 1,
                                      [](std::uint8_t present) { return present != 0; });
    if (marked != (loaded ? image.PresentPages() : 0))
        __builtin_trap();
}
