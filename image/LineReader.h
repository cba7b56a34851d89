#pragma once
// Reads a text file line by line (CR LF, LF or CR) without holding more than one chunk and one
// truncated line in memory, so text readers load files of any shape in constant memory.

#include "image/ImageReader.h"

#include <QCoreApplication>
#include <QFile>

#include <array>
#include <cstddef>
#include <string>

class TLineReader {
public:
    // Every record format the readers know fits in this many characters; the rest of a longer
    // line is dropped and Cut() says so.
    static constexpr std::size_t kKeptLineChars = 1024;

    explicit TLineReader(QFile& file) : file_(file) {}

    // False at the end of the file. Throws EFileError when reading fails.
    bool Next(std::string& line)
    {
        line.clear();
        cut_ = false;
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                if (eof_)
                    return any;
                Fill();
                continue;
            }
            const char c = chunk_[pos_++];
            if (skipLf_) {
                skipLf_ = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r' || c == '\n') {
                skipLf_ = (c == '\r');
                return true;
            }
            any = true;
            if (line.size() < kKeptLineChars)
                line.push_back(c);
            else
                cut_ = true;
        }
    }

    // Whether the last line read was longer than what Next kept of it.
    bool Cut() const { return cut_; }

private:
    void Fill()
    {
        const qint64 n = file_.read(chunk_.data(), static_cast<qint64>(chunk_.size()));
        if (n < 0)
            throw EFileError(QCoreApplication::translate("ProgramFile", "ファイル \"%1\" を読み込めません: %2")
                                 .arg(file_.fileName(), file_.errorString()).toStdString());
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        eof_ = (n == 0);
    }

    QFile& file_;
    std::array<char, 65536> chunk_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool skipLf_ = false;
    bool cut_ = false;
};
