#include "platform/ComPortMap.h"

#include "platform/InProcessPorts.h"

#include "platform/NetworkPortsSection.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <windows.h>

#include <map>
#include <optional>
#include <vector>

namespace {

// The system's serial ports: number to the device name that the key's value has (such as
// \Device\Serial0). A missing key is no error: there are no ports.
std::map<int, QString> SystemPorts()
{
    std::map<int, QString> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    DWORD nameCapacity = 0;
    DWORD dataCapacity = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nameCapacity,
                           &dataCapacity, nullptr, nullptr) != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return ports;
    }
    std::vector<wchar_t> name(nameCapacity + 1);
    std::vector<BYTE> data(dataCapacity + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size() - sizeof(wchar_t));
        DWORD type = 0;
        const LSTATUS status =
            ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status == ERROR_MORE_DATA)
            continue;  // grew since it was asked; such a value is skipped rather than read cut off
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        // The data need not end in a null.
        const auto* const text = reinterpret_cast<const wchar_t*>(data.data());
        qsizetype length = static_cast<qsizetype>(dataLength / sizeof(wchar_t));
        while (length > 0 && text[length - 1] == L'\0')
            --length;
        const int number = ComPortNumber(QString::fromWCharArray(text, length).trimmed());
        if (number > 0)
            ports.emplace(number, QString::fromWCharArray(name.data(), static_cast<qsizetype>(nameLength)));
    }
    ::RegCloseKey(key);
    return ports;
}

// A name the system resolves although its list leaves it out (some drivers, a port mapped by
// hand). Asked without opening the port: an open would take it from its program or move its
// control lines.
bool DosDeviceExists(int number)
{
    const std::wstring name = L"COM" + std::to_wstring(number);
    std::vector<wchar_t> target(1024);
    if (::QueryDosDeviceW(name.c_str(), target.data(), static_cast<DWORD>(target.size())) != 0)
        return true;
    return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

QString SettingsPath()
{
    return PelwinConfigFolder() + QStringLiteral("/main.ini");
}

// main.ini as text, its byte-order mark apart. Nothing when it cannot be read as UTF-8 (the
// window reads such a file as empty, and it must not be rewritten from a guess).
struct TSettingsText {
    QString Text;
    bool Bom = true;  // a new file gets one, as the window writes it
};

std::optional<TSettingsText> ReadSettingsText(QString* error = nullptr)
{
    QFile file(SettingsPath());
    if (!file.exists())
        return TSettingsText{};
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(SettingsPath()), file.errorString());
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    TSettingsText settings;
    settings.Bom = bytes.startsWith("\xEF\xBB\xBF");
    if (settings.Bom)
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    settings.Text = decoder.decode(bytes);
    if (decoder.hasError()) {
        if (error)
            *error = QStringLiteral("%1 is not UTF-8 text; it was left as it is").arg(QDir::toNativeSeparators(SettingsPath()));
        return std::nullopt;
    }
    return settings;
}

bool WriteSettingsText(const TSettingsText& settings, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(SettingsPath()), why);
        return false;
    };
    if (!QDir().mkpath(PelwinConfigFolder()))
        return fail(QStringLiteral("cannot create its folder"));
    // The old file stays whole until the new one is complete on disk.
    QSaveFile file(SettingsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    const QByteArray bytes = (settings.Bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + settings.Text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

// Programs that change the section one after another, each on what the one before wrote.
class TSettingsLock {
public:
    TSettingsLock()
    {
        QDir().mkpath(PelwinConfigFolder());
        const std::wstring path = QDir::toNativeSeparators(SettingsPath() + QStringLiteral(".lock")).toStdWString();
        for (int attempt = 0; attempt < 200; ++attempt) {
            FFile = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (FFile != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION)
                return;
            ::Sleep(10);
        }
    }
    ~TSettingsLock()
    {
        if (FFile != INVALID_HANDLE_VALUE)
            ::CloseHandle(FFile);
    }
    TSettingsLock(const TSettingsLock&) = delete;
    TSettingsLock& operator=(const TSettingsLock&) = delete;

private:
    HANDLE FFile = INVALID_HANDLE_VALUE;
};

std::map<int, QString> NetworkPorts()
{
    const auto settings = ReadSettingsText();
    return settings ? ReadNetworkPorts(settings->Text) : std::map<int, QString>{};
}

std::map<int, QString> AllPorts()
{
    std::map<int, QString> ports = SystemPorts();
    for (const auto& [number, url] : NetworkPorts())
        ports[number] = url;
    return ports;
}

QString Name(int number)
{
    return QStringLiteral("COM") + QString::number(number);
}

} // namespace

std::vector<TComPortEntry> comport_system::List()
{
    std::vector<TComPortEntry> entries;
    for (const auto& [number, device] : AllPorts())
        entries.push_back({number, Name(number), device});
    return entries;
}

std::set<int> comport_system::TakenNumbers()
{
    std::set<int> taken;
    for (const auto& [number, device] : AllPorts())
        taken.insert(number);
    for (int number = 1; number <= MaxComPortNumber; ++number) {
        if (!taken.count(number) && DosDeviceExists(number))
            taken.insert(number);
    }
    return taken;
}

QString comport_system::RegistrationTarget(const QString& device, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!IsNetworkPortUrl(device))
        return fail(QStringLiteral("'%1': on Windows a serial device has its COM name already (see 'pelwin-cli ports'); "
                                   "only an rfc2217:// URL is given one")
                        .arg(device));
    const auto port = ParseNetworkPortUrl(device);
    return port ? NetworkPortUrl(*port) : fail(QStringLiteral("'%1' is not rfc2217://HOST:PORT").arg(device));
}

bool comport_system::DevicePresent(const QString& device)
{
    // Resolve names a device only while the system lists it or knows its name.
    return !device.isEmpty();
}

QString comport_system::Resolve(int number)
{
    if (number < 1 || number > MaxComPortNumber)
        return {};
    const auto network = NetworkPorts();
    if (const auto it = network.find(number); it != network.end())
        return it->second;
    if (SystemPorts().count(number) || DosDeviceExists(number))
        return QStringLiteral("\\\\.\\") + Name(number);
    return {};
}

QString RegisterComPort(const QString& devicePath, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    QString problem;
    const QString url = comport_system::RegistrationTarget(devicePath, &problem);
    if (url.isEmpty())
        return fail(problem);

    const TSettingsLock lock;
    auto settings = ReadSettingsText(&problem);
    if (!settings)
        return fail(problem);
    const auto network = ReadNetworkPorts(settings->Text);
    for (const auto& [number, target] : network) {
        if (target == url)
            return Name(number);
    }
    const auto system = SystemPorts();
    for (int number = 1; number <= MaxComPortNumber; ++number) {
        // A name this process has (or a line it serves) would hide the new entry from this very process.
        if (network.count(number) || system.count(number) || IsProcessPort(number) || comm::InProcessPort(number) ||
            DosDeviceExists(number))
            continue;
        settings->Text = WithNetworkPort(settings->Text, number, url);
        if (!WriteSettingsText(*settings, &problem))
            return fail(problem);
        return Name(number);
    }
    return fail(QStringLiteral("every COM name from COM1 to COM%1 is taken").arg(MaxComPortNumber));
}

bool UnregisterComPort(const QString& name, const QString& devicePath)
{
    const int number = ComPortNumber(name);
    const auto port = ParseNetworkPortUrl(devicePath);
    if (number == 0 || !port)
        return false;
    const TSettingsLock lock;
    auto settings = ReadSettingsText();
    if (!settings)
        return false;
    const auto network = ReadNetworkPorts(settings->Text);
    // A name that now stands for something else was taken over meanwhile and stays.
    if (const auto it = network.find(number); it == network.end() || it->second != NetworkPortUrl(*port))
        return false;
    settings->Text = WithNetworkPort(settings->Text, number, QString());
    return WriteSettingsText(*settings, nullptr);
}
