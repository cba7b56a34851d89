#pragma once
// A board's whole log in a file of its own, DIR/<port>-<date time>.log: on a production line the
// record of which board got what.

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QString>

class TBoardLog {
public:
    // Opens (appends to) the file for `port` in `dir`, named after `started`. False with the
    // reason in *error when it cannot be written.
    bool Open(const QString& dir, const QString& port, const QDateTime& started, QString* error);
    bool IsOpen() const { return file_.isOpen(); }
    QString FileName() const { return file_.fileName(); }
    // One line as the terminal shows it: "[hh:mm:ss] text".
    void Add(const QString& stampedLine);
    // The board's result object as the log's last line, one line of JSON: the record of what
    // the board holds.
    void AddRecord(const QJsonObject& record);

    // The file name's port part: a device path such as /dev/ttyUSB0 becomes dev_ttyUSB0.
    static QString FilePart(const QString& port);

private:
    QFile file_;
};

// Creates DIR when it is missing; false with the reason when it cannot be used for logs.
bool PrepareLogDir(const QString& dir, QString* error);
