#pragma once
// The [NetworkPorts] section of main.ini, where Windows keeps the COM names given to serial lines
// on the network: one line COM<n>=rfc2217://HOST:PORT each. The settings file belongs to the
// window, which rewrites it whole; so this section is read and changed in the file's text, line
// by line, by the rules the window reads it with (names without regard to case, of duplicates
// the last), and everything else stays as it was, byte for byte.

#include <QString>

#include <map>

// Number to URL. A well-formed URL in its one spelling, a malformed one as written (so that it
// shows when it is listed or opened); lines that name no COM port or no rfc2217:// URL are left
// out.
std::map<int, QString> ReadNetworkPorts(const QString& text);

// The text with COM<number> given url (an empty url removes it): an existing line for the number
// is replaced in place (further ones for it removed), a new one goes to the end of the section,
// a missing section is added at the end. Line ends follow the text's own.
QString WithNetworkPort(const QString& text, int number, const QString& url);
