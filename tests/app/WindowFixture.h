#pragma once
// A main window over a fresh configuration folder, and a hand that answers its message boxes.

#include "app/Unit1.h"
#include "sim/SimBoard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// What a message box showed before it was answered.
struct TSeenBox {
    bool Seen = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QPoint Pos;
    QMessageBox::StandardButton Default = QMessageBox::NoButton;
};

// Answers the next modal message box with OK (or `answer`) as soon as it is up, noting what it
// showed. Gives up after about five seconds so a missing box fails the test instead of hanging it.
inline std::shared_ptr<TSeenBox> AnswerNextBox(QMessageBox::StandardButton answer = QMessageBox::Ok)
{
    auto seen = std::make_shared<TSeenBox>();
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [seen, answer, weakPoll = std::weak_ptr(poll)](int left) {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen->Seen = true;
            seen->Title = box->windowTitle();
            seen->Text = box->text();
            seen->Icon = box->icon();
            seen->Pos = box->pos();
            seen->Default = box->standardButton(box->defaultButton());
            box->done(answer);
            return;
        }
        if (left > 0) {
            if (const auto next = weakPoll.lock())
                QTimer::singleShot(10, [next, left] { (*next)(left - 1); });
        }
    };
    QTimer::singleShot(10, [poll] { (*poll)(500); });
    return seen;
}

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
        State = std::make_unique<TWriteState>();
    }
    void TearDown() override
    {
        Form.reset();
        Board.reset();
    }

    TForm1& Window()
    {
        if (!Form)
            Form = std::make_unique<TForm1>(*State);
        return *Form;
    }
    void ShowWindow()
    {
        Window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    // Drops the window and the write state without a close, as a crash would.
    void CloseWindowWithoutSaving()
    {
        Form.reset();
        State = std::make_unique<TWriteState>();
    }

    // A simulated board of `options` under a COM name, serving until the test ends.
    TSimBoard& StartBoard(TSimOptions options)
    {
        options.RegisterComName = true;
        Board = std::make_unique<TSimBoard>(options);
        QString error;
        EXPECT_TRUE(Board->Start(&error)) << error.toStdString();
        return *Board;
    }

    // Chooses the model row, the port and the speed row as a user does, with their handlers.
    void ChooseBoard(int modelRow, const QString& comName, int speedRow)
    {
        TForm1& form = Window();
        form.cbbxType->setCurrentIndex(modelRow);
        form.cbbxCOMPort->setCurrentIndex(form.cbbxCOMPort->findText(comName));
        form.cbbxCOMPortChange();
        form.cbbxCOMSpeed->setCurrentIndex(speedRow);
        form.cbbxCOMSpeedChange();
    }

    QString IniPath() const { return Config.path() + "/Quarn/Pelwin/main.ini"; }
    void WriteIni(const QByteArray& bytes) const
    {
        QDir().mkpath(Config.path() + "/Quarn/Pelwin");
        QFile file(IniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray ReadIni() const
    {
        QFile file(IniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A COM name for /dev/null, enough for the port list.
    void LinkPort(const QString& name) const
    {
        const QString folder = Config.path() + "/Quarn/Pelwin/ports";
        QDir().mkpath(folder);
        ASSERT_TRUE(QFile::link("/dev/null", folder + "/" + name));
    }
    QString MakeFile(const QString& relative) const
    {
        const QString path = Config.path() + "/files/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("S9030000FC\r\n");
        return path;
    }

    QTemporaryDir Config;
    std::unique_ptr<TWriteState> State;
    std::unique_ptr<TForm1> Form;
    std::unique_ptr<TSimBoard> Board;
};
