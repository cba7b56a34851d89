// Any bytes as main.ini: reading, the three values, replacing them and writing back.

#include "common/SettingsFile.h"
#include "fuzz/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static, so one memory file serves every input; Assign truncates it first, and no bytes of a
    // longer earlier input remain.
    static TMemoryFile file;
    if (!file.Valid() || !file.Assign(data, size))
        __builtin_trap();
    TSettingsFile settings(file.Path());
    const QString main = QStringLiteral("Main");
    (void)settings.ReadString(main, QStringLiteral("setCOMPortName"), QString());
    (void)settings.ReadInteger(main, QStringLiteral("setCOMSpeedIndex"), 0);
    (void)settings.ReadString(main, QStringLiteral("setTargetS"), QString());
    settings.WriteString(main, QStringLiteral("setTargetS"), QStringLiteral("/tmp/a.mot"));
    settings.WriteInteger(main, QStringLiteral("setCOMSpeedIndex"), 5);
    // Taken after both writes, so these bytes carry the input's surviving content as well as the
    // two replaced values.
    const QByteArray written = settings.ToUtf8();
    // What was written reads back to the same document.
    if (!file.Assign(written.constData(), static_cast<std::size_t>(written.size())))
        __builtin_trap();
    // A second object has to parse the file again; asking the first would not test the reading.
    const TSettingsFile again(file.Path());
    // The expected 5 and path differ from the defaults 0 and empty, so a lost key fails too.
    if (again.ToUtf8() != written || again.ReadInteger(main, QStringLiteral("setCOMSpeedIndex"), 0) != 5 ||
        again.ReadString(main, QStringLiteral("setTargetS"), QString()) != QStringLiteral("/tmp/a.mot"))
        __builtin_trap();
    return 0;
}
