/*
 * Checks shared helpers for hex parsing, Shift-JIS decoding, time stamps and folder lookup. The
 * tests do not build on each other, but the folder test changes the environment of the whole
 * process and has to restore it.
 */
#include "common/common.h"
#include "tests/support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(HexToInt, DigitRuleAndWrap)
{
    // Each character makes the value value * 16 + digit, and a bad one counts as -1 without
    // stopping the parse: g0 is -1 * 16 + 0 = -16. A result of -1 can therefore come from FFFFFFFF
    // or from a bad character.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"9", 9},
        {"A", 10},
        {"f", 15},
        {"1F", 31},
        {"1f", 31},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"80000000", static_cast<std::int32_t>(0x80000000u)},
        {"FFFFFFFF", -1},
        {"100000000", 0},          // wraps past 32 bits
        {"123456789", 0x23456789}, // only the low 32 bits stay
        {":", -1},                 // the seven characters between "9" and "A" count -1
        {"@", -1},
        {"1:", 15},                // 1 * 16 - 1
        {"G", -1},                 // outside the digit table: the same -1
        {"g0", -16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(Cp932, DecodesShiftJisAndMarksBadBytes)
{
    EXPECT_EQ(Cp932ToUtf16("HD64F3069"), QStringLiteral("HD64F3069"));
    EXPECT_EQ(Cp932ToUtf16("\x8A\xBF\x8E\x9A"), QStringLiteral("漢字"));
    EXPECT_EQ(Cp932ToUtf16("\xB1"), QString(QChar(0xFF71))); // half-width katakana
    EXPECT_EQ(Cp932ToUtf16("A\x81"), QStringLiteral("A") + QChar(0xFFFD)); // truncated lead byte
    EXPECT_EQ(Cp932ToUtf16(""), QString());
}

TEST(TimeStamp, IsElevenCharactersOfTimeOfDay)
{
    const QString stamp = TimeStamp();
    // Two brackets, eight characters of time and the trailing space.
    EXPECT_EQ(stamp.size(), 11);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d\\] $")).match(stamp).hasMatch())
        << stamp.toStdString();
}

TEST(SpecialFolders, AppDataFollowsXdgConfigHome)
{
    // A null array means the variable was unset, an empty one that it was set to nothing; the
    // restore below depends on that difference. The checks in between are EXPECT, since a failing
    // ASSERT would return before the restore.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    const QString systemFolder = GetSpecialFolderPath(CSIDL_APPDATA);  // ~/.config, or the roaming folder
    EXPECT_FALSE(systemFolder.isEmpty());
    qputenv("XDG_CONFIG_HOME", "/tmp/pelwin-xdg/");
    // The trailing slash is dropped.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), QStringLiteral("/tmp/pelwin-xdg"));
    qputenv("XDG_CONFIG_HOME", "relative/path");  // not absolute: ignored
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), systemFolder);
    EXPECT_EQ(GetSpecialFolderPath(0x0005), QString());
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}
