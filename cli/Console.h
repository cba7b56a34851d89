#pragma once
// How pelwin-cli meets the console it runs in: which of its streams redraw a progress line in
// place, how wide they are, and how --help names the serial devices of this system. One
// implementation per system (posix/, windows/).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

// Once, before the first output: log lines are UTF-8 bytes on every system, and a console that
// must be told so is told to show them as UTF-8 and to take the cursor escapes.
void SetUpConsole();

// True when `stream` is a terminal that takes the progress lines' escapes (carriage return,
// ESC[K, ESC[nA); false for a file, a pipe or the null device.
bool IsTerminal(std::FILE* stream);

// True when standard input is a terminal (a console) that a person types at.
bool InputIsTerminal();

// Writes UTF-8 text to `stream` (stdout or stderr) as the output goes: the bytes themselves to a
// file or a pipe, the characters to a console.
void WriteText(std::FILE* stream, const QByteArray& utf8);

// Waits for what standard input has and puts up to `size` bytes of it, as UTF-8, into `buffer`;
// the count, 0 at the input's end or after an error. Reads below the C library's streams, so
// that a thread left waiting here holds no lock the process's exit needs.
int ReadInput(char* buffer, int size);

// The width of the terminal behind `stream` in columns; 80 when it is unknown.
int TerminalColumns(std::FILE* stream);

// --port's help: the names a port is given by on this system.
QString PortOptionHelp();

// The words after the program's name. A word that is no valid text in the system's encoding
// (a file name in another encoding on Linux) cannot become a QString as it is; it is given as
// a link to it in a folder of this process's own, removed when the process ends, so that the
// file still opens under a readable name.
QStringList CommandLineWords(int argc, char** argv);

// The name the user logged in with, for the record of who wrote a board; empty when the system
// does not say.
QString LoginName();
