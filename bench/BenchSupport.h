#pragma once
// What the benchmark programs share: a write view that only reads the log, and S-record image
// files.

#include "sim/SimBoard.h"
#include "writer/FlashWriter.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

// Writes S3 records of `recordSize` bytes for every address in [from, to) stepping by
// `recordSize`, each byte given by `byteAt`, and a termination record; appends when `append`
// is set. False when the
// file cannot be written.
inline bool WriteBenchImage(const QString& path, std::uint32_t from, std::uint32_t to, std::uint32_t recordSize,
                            const std::function<std::uint8_t(std::uint32_t)>& byteAt, bool append = false)
{
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly))
        return false;
    for (std::uint32_t address = from; address < to; address += recordSize) {
        QByteArray line = "S3" + QByteArray::number(recordSize + 5, 16).rightJustified(2, '0').toUpper();
        unsigned sum = recordSize + 5;
        const auto put = [&](unsigned byte) {
            line += QByteArray::number(byte & 0xFF, 16).rightJustified(2, '0').toUpper();
            sum += byte & 0xFF;
        };
        for (int shift = 24; shift >= 0; shift -= 8)
            put(address >> shift);
        for (std::uint32_t i = 0; i < recordSize; ++i)
            put(byteAt(address + i));
        line += QByteArray::number(~sum & 0xFF, 16).rightJustified(2, '0').toUpper() + "\r\n";
        if (file.write(line) != line.size())
            return false;
    }
    // Each part ends with a termination record, so that the file is whole after any of them.
    const QByteArray end = "S70500000000FA\r\n";
    return file.write(end) == end.size();
}

// A 512 KiB image in `dir` with every byte present, so every page of the flash is programmed;
// its path, or an empty text when it cannot be written.
inline QString WriteFullBenchImage(const QString& dir)
{
    const QString path = dir + QStringLiteral("/full.mot");
    const auto byteAt = [](std::uint32_t address) { return static_cast<std::uint8_t>(address * 13 + 7); };
    return WriteBenchImage(path, 0, 0x80000, 32, byteAt) ? path : QString();
}

// The same 512 KiB as a production line builds it: a boot loader of S-records over the first
// half and an application binary over the second, whose last 16 bytes are left erased for a
// serial number. The two paths (the binary's to be given @0x40000), or none.
inline QStringList WriteSplitBenchImage(const QString& dir)
{
    const QString boot = dir + QStringLiteral("/boot.mot");
    const QString app = dir + QStringLiteral("/app.bin");
    const auto byteAt = [](std::uint32_t address) { return static_cast<std::uint8_t>(address * 13 + 7); };
    if (!WriteBenchImage(boot, 0, 0x40000, 32, byteAt))
        return {};
    QByteArray bytes(0x40000, '\xFF');
    for (int i = 0; i < bytes.size() - 16; ++i)
        bytes[i] = static_cast<char>(byteAt(0x40000u + static_cast<std::uint32_t>(i)));
    QFile file(app);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return {boot, app};
}

// Where the serial number of the split image goes.
inline constexpr char kSplitBenchSerial[] = "0x7FFF0:u32le";

// The simulated VR-71C that the benchmarks write, pacing its line at the bit rate, started
// with a COM name; none after saying on standard error why it did not start.
inline std::unique_ptr<TSimBoard> StartPacedBoard(const char* program)
{
    TSimOptions options;
    options.ModelRow = 2;
    options.Pace = true;
    options.RegisterComName = true;
    auto board = std::make_unique<TSimBoard>(options);
    QString error;
    if (!board->Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", program, qPrintable(error));
        return nullptr;
    }
    return board;
}

// A view without a screen: the programs look at the log lines only.
class TLogOnlyWriter : public TFlashWriter {
public:
    using TFlashWriter::TFlashWriter;
    void ShowMsg(const QString& mes) override { LogAdd(mes); }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void SetStatusPanel1(const QString&) override {}
    QString SpeedItemText(int index) override { return SpeedListItems().value(index); }
    bool OpenDialog2Execute(QString&) override { return false; }
    void SetWriteControlsEnabled(bool) override {}
    void ClearTargetFileEdit() override {}
};
