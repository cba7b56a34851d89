#pragma once
// COM port names for the serial devices of this machine.
//
// A port is known by a name COM1 .. COM99. Where the names come from depends on the system.
//
// Windows: the system's own list (the values of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM)
// and, for serial lines on the network, the section [NetworkPorts] of main.ini with lines
// COM<n>=rfc2217://HOST:PORT; such a line wins over the system's port of that number.
//
// Elsewhere:
//  - links in the ports folder (<config>/Quarn/Pelwin/ports/COM<n> -> /dev/...), made by the
//    user or by pelwin-sim; a link wins over a fixed number.
//    A plain file COM<n> there holding an rfc2217:// URL names a port on the network instead.
//    A link whose device is not there (an adapter pulled out) is not listed. A link that a
//    program registered lives as long as that program: it holds a lock on COM<n>.owner beside
//    the link, and a link whose owner file nobody locks any more (its program was killed) is
//    removed when the ports are next listed;
//  - devices present on the system under fixed numbers: ttyS0.. = COM1..COM32,
//    ttyUSB0.. = COM33..COM64, ttyACM0.. = COM65..COM96, each only where the device exists.
//
// On every system a name registered in this process (RegisterProcessPort) wins over all of these,
// for this process only.

#include <QString>

#include <optional>
#include <set>
#include <vector>

struct TComPortEntry {
    int Number = 0;
    QString Name;    // "COM<n>"
    // What the name stands for: the absolute path of the device (on Windows the system's name
    // for it, such as \Device\Serial0), or the URL of a port on the network.
    QString Device;
};

// A serial line on the network, "rfc2217://HOST:PORT": HOST a name, an IPv4 address or an IPv6
// address in brackets, PORT 1 to 65535.
struct TNetworkPort {
    QString Host;  // without brackets
    quint16 Port = 0;
};
// True for a text with the scheme, well-formed or not.
bool IsNetworkPortUrl(const QString& text);
std::optional<TNetworkPort> ParseNetworkPortUrl(const QString& text);
// The one spelling of a port: scheme and host in lower case, IPv6 in brackets.
QString NetworkPortUrl(const TNetworkPort& port);

inline constexpr int MaxComPortNumber = 99;

// The folder of links (not on Windows).
QString ComPortsFolder();

// Every known port, ordered by number: the map's, the names registered in this process and the
// lines this process serves itself (platform/InProcessPorts.h).
std::vector<TComPortEntry> ListComPorts();

// The device (or URL) behind COM<number>, or an empty text when there is none. On Windows the
// device is "\\.\COM<n>", for a port that the system lists or knows by that name.
QString ResolveComPort(int number);

// Whether what COM<number> stands for is there now: a port on the network always is (whether
// its server answers shows when it is opened); a device while the system has it (an adapter
// pulled out is not there, and may come back under the same name).
bool ComPortPresent(int number);

// "COM<n>" (any letter case) to its number; 0 when the text is not such a name.
int ComPortNumber(const QString& name);

// Gives the device (or a well-formed rfc2217:// URL) a COM name: the name of an existing entry
// for it, else a new one at the lowest number that neither an entry nor a present device uses,
// held by this process until UnregisterComPort or its end. Empty text on failure, with the
// reason in *error when given. On Windows, where every device has its COM name already, only a
// URL is given one, kept in main.ini (so that other programs see it) until UnregisterComPort.
QString RegisterComPort(const QString& devicePath, QString* error = nullptr);

// Removes the entry COM<n> if it still stands for devicePath (so a name that another program
// has taken over in the meantime is left alone).
bool UnregisterComPort(const QString& name, const QString& devicePath);

// Gives the device (its absolute path) or a well-formed rfc2217:// URL a COM name that only this
// process resolves, so that a program can open a port named by its device without writing
// anything: the name lives in memory until UnregisterProcessPort or the process's end. Its number
// is the lowest that no entry of the map, no present device, no name of this process and no line
// this process serves uses; each call gets a name of its own. Another program may later give the
// number to something else: this process still resolves it to the device. Empty text on failure,
// with the reason in *error when given. On Windows only a URL is given one, as by RegisterComPort.
QString RegisterProcessPort(const QString& device, QString* error = nullptr);

// Gives back a name that RegisterProcessPort made; false for any other name.
bool UnregisterProcessPort(const QString& name);

// True when COM<number> is a name RegisterProcessPort made and has not given back.
bool IsProcessPort(int number);

// What each system's map provides beneath the names of this process (its backend file implements
// these; the names above consult them).
namespace comport_system {
// The map's ports, ordered by number, each with what it stands for.
std::vector<TComPortEntry> List();
// The device or URL behind COM<number> in the map, or an empty text.
QString Resolve(int number);
// The numbers the map or a present device has, listed or not (a link to a missing device, a
// name the system resolves without listing it).
std::set<int> TakenNumbers();
// Whether a device that a name resolves to is there now.
bool DevicePresent(const QString& device);
// The form a device (or URL) is registered under, or an empty text with the reason in *error.
QString RegistrationTarget(const QString& device, QString* error);
} // namespace comport_system
