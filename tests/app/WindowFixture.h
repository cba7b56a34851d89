#pragma once
// A main window over a fresh configuration folder, and a hand that answers its message boxes.

#include "app/Unit1.h"
#include "sim/SimBoard.h"

#ifdef _WIN32
#include "platform/ComPortMap.h"
#include "platform/InProcessPorts.h"
#include "sim/SimLine.h"
#endif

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
#include <map>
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

// Runs act on the next modal dialog of type T as soon as it is up; act closes it. The result
// turns true then. Gives up after about five seconds, as AnswerNextBox does.
template <typename T>
std::shared_ptr<bool> OnNextDialog(std::function<void(T&)> act)
{
    auto seen = std::make_shared<bool>(false);
    auto poll = std::make_shared<std::function<void(int)>>();
    *poll = [seen, act = std::move(act), weakPoll = std::weak_ptr(poll)](int left) {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            *seen = true;
            act(*dialog);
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
#ifdef _WIN32
        for (const auto& [number, line] : ServedPorts)
            comm::UnregisterInProcessPort(number, line.get());
        ServedPorts.clear();
#endif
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

    QString PortsFolder() const { return Config.path() + "/Quarn/Pelwin/ports/"; }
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
    // A COM name the port list shows from now on. Elsewhere a link in the ports folder to
    // /dev/null. On Windows the system's list lives in the registry that every test of the
    // prefix shares, so the name is one this process serves itself, as a window hosting a
    // simulated board does; the list takes both the same way.
    void PlugInPort(const QString& name)
    {
#ifdef _WIN32
        const int number = ComPortNumber(name);
        ASSERT_GT(number, 0) << name.toStdString();
        TSimOptions options;
        TBootDevice device;
        QString error;
        ASSERT_TRUE(MakeBootDevice(options, device, &error)) << error.toStdString();
        auto line = std::make_shared<TSimLine>(device, options);
        ASSERT_TRUE(comm::RegisterInProcessPort(number, line)) << name.toStdString();
        ServedPorts[number] = std::move(line);
#else
        QDir().mkpath(PortsFolder());
        ASSERT_TRUE(QFile::link("/dev/null", PortsFolder() + name));
#endif
    }
    // The port goes away, as an adapter pulled out.
    void PullOutPort(const QString& name)
    {
#ifdef _WIN32
        const auto served = ServedPorts.find(ComPortNumber(name));
        ASSERT_NE(served, ServedPorts.end()) << name.toStdString();
        comm::UnregisterInProcessPort(served->first, served->second.get());
        ServedPorts.erase(served);
#else
        ASSERT_TRUE(QFile::remove(PortsFolder() + name));
#endif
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
#ifdef _WIN32
    std::map<int, std::shared_ptr<TSimLine>> ServedPorts;
#endif
};

inline void PrintTo(const TProgramFile& file, std::ostream* os)
{
    *os << ProgramFileWord(file).toStdString();
}
