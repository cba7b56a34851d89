#pragma once
// Reads a text file line by line (CR LF, LF or CR) without holding more than one chunk and one
// truncated line in memory, so text readers load files of any shape in constant memory.

#include "image/ImageReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The line of a text file whose records stop before their end record: cut off in a copy or a
// download, it is not the whole program.
inline QString FileEndsEarlyLine(const QFile& file)
{
    return QCoreApplication::translate("ProgramFile", "ファイルが途中で終わっています(%1: 終了レコードがありません)")
        .arg(QFileInfo(file.fileName()).fileName());
}

// The line of a text file that refuses it for a line that is no record of its format; names
// the file and the line (from 1), as the window and the CLI both show it.
inline QString RecordFormatErrorLine(const QFile& file, std::int64_t lineNo)
{
    return QCoreApplication::translate("ProgramFile", "  レコード形式エラー(%1: %2 行目)")
        .arg(QFileInfo(file.fileName()).fileName(), QString::number(lineNo));
}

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

    // Reads on to the end of the file: whether every line left is blank (spaces and tabs).
    bool OnlyBlankLinesLeft()
    {
        std::string rest;
        while (Next(rest)) {
            if (cut_ || rest.find_first_not_of(" \t") != std::string::npos)
                return false;
        }
        return true;
    }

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
