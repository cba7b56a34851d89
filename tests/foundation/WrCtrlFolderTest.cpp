#include "writer/WrCtrlFolder.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// An installed layout in a temporary root: <root>/bin for the executable, <root>/share/pelwin/wrctrl
// for the shared programs. Each case makes only the entries it names.
TEST(WrCtrlFolderPath, BesideTheExecutableFirstThenTheSharedFolder)
{
    enum class Beside { None, Folder, File };
    const struct {
        const char* name;
        Beside beside;
        bool shared;
        const char* expected;  // relative to the root
    } cases[] = {
        {"beside and shared: beside wins", Beside::Folder, true, "bin/wrctrl/"},
        {"only beside", Beside::Folder, false, "bin/wrctrl/"},
        {"only shared", Beside::None, true, "share/pelwin/wrctrl/"},
        {"a plain file named wrctrl beside, shared folder", Beside::File, true, "share/pelwin/wrctrl/"},
        {"neither: beside, whose load then fails", Beside::None, false, "bin/wrctrl/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString bin = root.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.beside == Beside::Folder) {
            ASSERT_TRUE(QDir().mkpath(bin + QStringLiteral("/wrctrl")));
        }
        if (c.beside == Beside::File) {
            QFile file(bin + QStringLiteral("/wrctrl"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        if (c.shared) {
            ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("share/pelwin/wrctrl"))));
        }

        // The shared folder as the installed programs name it: relative to their own folder.
        const QString shared = bin + QStringLiteral("/../share/pelwin/wrctrl");
        EXPECT_EQ(WrCtrlFolderPath(bin, shared), root.path() + QLatin1Char('/') + QString::fromLatin1(c.expected));
    }
}
