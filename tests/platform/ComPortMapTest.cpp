// The COM device map of POSIX systems, in a configuration folder of its own.

#include "platform/ComPortMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks that COM names map to devices and to network port URLs, and that the map is kept as
// entries in a folder. SetUp points XDG_CONFIG_HOME at a new temporary folder before the body of a
// case runs, so the cases share no names. They add entries through RegisterComPort or put links
// and files straight into ComPortsFolder(), then check what ResolveComPort and ListComPorts make
// of them. Removal takes both the name and the device, and fails when the two do not belong
// together.
class ComPortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no case goes on without
        // its folder.
        ASSERT_TRUE(Config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
        ASSERT_TRUE(Devices.isValid());
    }
    // An empty ordinary file stands for the device. The check is EXPECT_TRUE because ASSERT_TRUE
    // cannot be used in a function that returns a value.
    QString MakeDevice(const QString& name)
    {
        const QString path = Devices.path() + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    QTemporaryDir Config;
    QTemporaryDir Devices;
};

TEST_F(ComPortMapTest, RegisterResolveListAndUnregister)
{
    const QString a = MakeDevice(QStringLiteral("a"));
    const QString b = MakeDevice(QStringLiteral("b"));
    QString error;
    const QString nameA = RegisterComPort(a, &error);
    ASSERT_FALSE(nameA.isEmpty()) << error.toStdString();
    const QString nameB = RegisterComPort(b);
    ASSERT_FALSE(nameB.isEmpty());
    EXPECT_NE(nameA, nameB);
    EXPECT_EQ(RegisterComPort(a), nameA);  // one name per device

    EXPECT_EQ(ResolveComPort(ComPortNumber(nameA)), a);
    EXPECT_EQ(ResolveComPort(ComPortNumber(nameB)), b);
    // Without this flag, a list that lacks nameA would pass, as the checks in the loop would not
    // run.
    bool listedA = false;
    for (const auto& entry : ListComPorts()) {
        if (entry.Name == nameA) {
            listedA = true;
            EXPECT_EQ(entry.Device, a);
            EXPECT_EQ(entry.Number, ComPortNumber(nameA));
        }
    }
    EXPECT_TRUE(listedA);

    EXPECT_FALSE(UnregisterComPort(nameA, b));  // someone else's name now: left alone
    // This succeeds only if the refused call before it left the entry in place.
    EXPECT_TRUE(UnregisterComPort(nameA, a));
    EXPECT_TRUE(ResolveComPort(ComPortNumber(nameA)).isEmpty());
    EXPECT_FALSE(UnregisterComPort(QStringLiteral("COM100"), b));
}

TEST_F(ComPortMapTest, ALinkMadeByHandCountsAndOddEntriesDoNot)
{
    const QString dev = MakeDevice(QStringLiteral("usb"));
    ASSERT_TRUE(QDir().mkpath(ComPortsFolder()));
    ASSERT_TRUE(QFile::link(dev, ComPortsFolder() + QStringLiteral("/COM42")));
    // Three digits are past COM99, the highest name, so this link must not be listed.
    ASSERT_TRUE(QFile::link(dev, ComPortsFolder() + QStringLiteral("/COM123")));
    QFile plain(ComPortsFolder() + QStringLiteral("/COM43"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    EXPECT_EQ(ResolveComPort(42), dev);
    EXPECT_TRUE(ResolveComPort(43).isEmpty());
    for (const auto& entry : ListComPorts())
        EXPECT_NE(entry.Name, QStringLiteral("COM123"));
    // The existing link is found by its target, so no second name is made.
    EXPECT_EQ(RegisterComPort(dev), QStringLiteral("COM42"));
}

} // namespace


TEST_F(ComPortMapTest, UrlEntriesBesideDeviceLinks)
{
    // A file the user wrote by hand, with a trailing blank line.
    ASSERT_TRUE(QDir().mkpath(ComPortsFolder()));
    QFile handMade(ComPortsFolder() + QStringLiteral("/COM40"));
    ASSERT_TRUE(handMade.open(QIODevice::WriteOnly));
    handMade.write("rfc2217://Station7:4001\n\n");
    // Closing flushes the buffered text to disk before the map reads it.
    handMade.close();
    QFile notAPort(ComPortsFolder() + QStringLiteral("/COM41"));
    ASSERT_TRUE(notAPort.open(QIODevice::WriteOnly));
    notAPort.write("/dev/ttyUSB0\n");  // a plain file is a port only with a URL in it
    notAPort.close();

    EXPECT_EQ(ResolveComPort(40), QStringLiteral("rfc2217://station7:4001"));
    EXPECT_EQ(ResolveComPort(41), QString());
    // Scheme and host are compared without regard to case: the file says Station7, this call
    // station7, and both mean COM40.
    EXPECT_EQ(RegisterComPort(QStringLiteral("RFC2217://station7:4001")), QStringLiteral("COM40"));

    const QString device = MakeDevice(QStringLiteral("a"));
    const QString local = RegisterComPort(device);
    QString error;
    const QString remote = RegisterComPort(QStringLiteral("rfc2217://[::1]:2217"), &error);
    ASSERT_FALSE(remote.isEmpty()) << error.toStdString();
    EXPECT_NE(remote, local);
    EXPECT_EQ(ResolveComPort(ComPortNumber(remote)), QStringLiteral("rfc2217://[::1]:2217"));
    EXPECT_TRUE(RegisterComPort(QStringLiteral("rfc2217://host"), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // Only the port differs, 2218 against 2217, and that is enough to refuse the removal.
    EXPECT_FALSE(UnregisterComPort(remote, QStringLiteral("rfc2217://[::1]:2218")));
    EXPECT_TRUE(UnregisterComPort(remote, QStringLiteral("rfc2217://[::1]:2217")));
    EXPECT_EQ(ResolveComPort(ComPortNumber(remote)), QString());
    EXPECT_TRUE(UnregisterComPort(local, device));
}
