// The window suites need a QApplication and an event loop of their own.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    ::testing::InitGoogleTest(&argc, argv);
    // Also when ctest lists the tests, which it does without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef PELWIN_TEST_FONTS
    // The fonts the offscreen windows draw with, where Qt has no system fonts for them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", PELWIN_TEST_FONTS);
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelwin"));
    // A test closes many windows; the application must outlive them all.
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
