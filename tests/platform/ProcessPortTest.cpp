// Names that only this process resolves: a device or URL named as given gets one without a file
// in the ports folder, takes no number already in use, wins in this process over an entry made
// later by another program, and is gone once given back.

#include "platform/ComPortMap.h"
#include "platform/CommRequests.h"
#include "platform/InProcessPorts.h"
#include "platform/SystemCommApi.h"
#include "tests/support/RecordingCommApi.h"
#include "tests/network/ScriptedRfc2217Server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace comm;

namespace {

class ProcessPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
        ASSERT_TRUE(Devices.isValid());
    }
    QString MakeDevice(const QString& name)
    {
        const QString path = Devices.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    // Everything in the ports folder, owner files and drafts included; "-" when it is missing.
    static QStringList Folder()
    {
        const QDir dir(ComPortsFolder());
        if (!dir.exists())
            return {QStringLiteral("-")};
        QStringList names;
        for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
            names << info.fileName() + QStringLiteral(" -> ") + info.symLinkTarget() + QStringLiteral(" ") + QString::number(info.size());
        return names;
    }
    static QString Listed(const QString& name)
    {
        for (const auto& entry : ListComPorts()) {
            if (entry.Name == name)
                return entry.Device;
        }
        return QStringLiteral("(not listed)");
    }

    QTemporaryDir Config;
    QTemporaryDir Devices;
};

TEST_F(ProcessPort, ResolvesForThisProcessOnlyWritesNothingAndIsGivenBack)
{
    const QString device = MakeDevice(QStringLiteral("ttyUSB9"));
    const struct {
        const char* Why;
        bool MakeFolder;  // a folder that exists stays as it is; a missing one is not made
        QString Given;
        QString Resolved;
    } cases[] = {
        {"a device path", false, device, device},
        {"a relative path, made absolute", true, QDir::current().relativeFilePath(device), device},
        {"a URL, in its one spelling", true, QStringLiteral("RFC2217://Station7:4001"), QStringLiteral("rfc2217://station7:4001")},
        {"an IPv6 URL", false, QStringLiteral("rfc2217://[::1]:2217"), QStringLiteral("rfc2217://[::1]:2217")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        if (c.MakeFolder) {
            ASSERT_TRUE(QDir().mkpath(ComPortsFolder()));
        }
        const QStringList before = Folder();
        QString error;
        const QString name = RegisterProcessPort(c.Given, &error);
        const int number = ComPortNumber(name);
        ASSERT_GT(number, 0) << error.toStdString();
        EXPECT_TRUE(IsProcessPort(number));
        EXPECT_EQ(ResolveComPort(number), c.Resolved);
        EXPECT_EQ(Listed(name), c.Resolved);
        EXPECT_EQ(Folder(), before);

        EXPECT_TRUE(UnregisterProcessPort(name));
        EXPECT_FALSE(UnregisterProcessPort(name));  // given back once
        EXPECT_FALSE(IsProcessPort(number));
        EXPECT_EQ(ResolveComPort(number), QString());
        EXPECT_EQ(Listed(name), QStringLiteral("(not listed)"));
        EXPECT_EQ(Folder(), before);
    }

    for (const QString& bad : {QStringLiteral("rfc2217://host"), QStringLiteral("rfc2217://[::1]:0")}) {
        QString error;
        EXPECT_EQ(RegisterProcessPort(bad, &error), QString()) << bad.toStdString();
        EXPECT_EQ(error, QStringLiteral("'%1' is not rfc2217://HOST:PORT").arg(bad));
    }
    EXPECT_FALSE(UnregisterProcessPort(QStringLiteral("COM100")));
}

// The number: none that an entry of the folder has (a port or not, its device there or not), no
// present device, no line this process serves, no name of this process; and a name of this process
// is what this process opens under it, whatever another program registers meanwhile.
TEST_F(ProcessPort, TakesNoNumberInUseAndKeepsItsOwn)
{
    const QString mine = MakeDevice(QStringLiteral("mine"));
    const QString other = MakeDevice(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(ComPortsFolder()));

    // The lowest numbers nobody has: the system's own devices keep theirs.
    std::vector<int> free;
    const auto listed = ListComPorts();
    for (int n = 1; n <= MaxComPortNumber && free.size() < 8; ++n) {
        if (std::none_of(listed.begin(), listed.end(), [n](const TComPortEntry& e) { return e.Number == n; }))
            free.push_back(n);
    }
    ASSERT_EQ(free.size(), 8u);
    const auto name = [&](int i) { return QStringLiteral("COM%1").arg(free[static_cast<std::size_t>(i)]); };
    ASSERT_TRUE(QFile::link(other, ComPortsFolder() + QLatin1Char('/') + name(0)));  // the user's link
    ASSERT_TRUE(QFile::link(Devices.filePath(QStringLiteral("gone")), ComPortsFolder() + QLatin1Char('/') + name(1)));  // an adapter pulled out
    QFile notAPort(ComPortsFolder() + QLatin1Char('/') + name(2));
    ASSERT_TRUE(notAPort.open(QIODevice::WriteOnly));  // no URL in it: no port, but the name is taken
    notAPort.close();
    const QString simDevice = MakeDevice(QStringLiteral("sim"));
    ASSERT_EQ(RegisterComPort(simDevice), name(3));  // pelwin-sim's, say: a link and its owner file
    const auto served = std::make_shared<TRecordingCommApi>();
    ASSERT_TRUE(RegisterInProcessPort(free[4], served));
    const QStringList before = Folder();

    const QString first = RegisterProcessPort(mine);
    EXPECT_EQ(first, name(5));
    const QString second = RegisterProcessPort(mine);  // each registration a name of its own
    EXPECT_EQ(second, name(6));
    EXPECT_EQ(ResolveComPort(free[5]), mine);
    EXPECT_EQ(ResolveComPort(free[6]), mine);
    EXPECT_EQ(Listed(name(4)), QStringLiteral("\\\\.\\") + name(4));
    EXPECT_EQ(Folder(), before);

    // Another program registers the same number, which it sees free; this process still opens its
    // own device under it, and a registration here takes none of this process's numbers.
    ASSERT_TRUE(QFile::link(other, ComPortsFolder() + QLatin1Char('/') + first));
    EXPECT_EQ(ResolveComPort(free[5]), mine);
    EXPECT_EQ(Listed(first), mine);
    const QString third = MakeDevice(QStringLiteral("third"));
    const QString linked = RegisterComPort(third);
    EXPECT_EQ(linked, name(7));
    EXPECT_TRUE(UnregisterComPort(linked, third));

    EXPECT_TRUE(UnregisterProcessPort(first));
    EXPECT_TRUE(UnregisterProcessPort(second));
    EXPECT_EQ(ResolveComPort(free[5]), other);  // the other program's link, once given back
    EXPECT_TRUE(UnregisterComPort(name(3), simDevice));
    UnregisterInProcessPort(free[4], served.get());
}

// Both backends open what the name stands for in this process: a terminal device and a server
// on the network.
TEST_F(ProcessPort, TheSystemInterfaceOpensTheDeviceOrServerBehindIt)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    TScriptedServer server;
    server.Start();

    TSystemCommApi api;
    for (const QString& given : {slave, QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.Port)}) {
        SCOPED_TRACE(given.toStdString());
        const QString name = RegisterProcessPort(given);
        ASSERT_FALSE(name.isEmpty());
        DWORD error = 0;
        const HANDLE h = api.CreateFileW(QStringLiteral("\\\\.\\") + name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0, &error);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << error;
        EXPECT_TRUE(api.CloseHandle(h));
        EXPECT_TRUE(UnregisterProcessPort(name));
        EXPECT_EQ(api.CreateFileW(QStringLiteral("\\\\.\\") + name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0, &error),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_FALSE(QFileInfo::exists(ComPortsFolder()));
    ::close(master);
}

} // namespace
