#pragma once
// Where per-user files live on this system.

#include <QString>

// The user's application-data folder, with '/' separators and no trailing one: on Windows the
// roaming one (empty if the shell cannot tell it), elsewhere $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config.
QString AppDataFolder();

// <application data>/Quarn/Pelwin, where the settings file (and, except on Windows, the COM port
// links) live.
QString PelwinConfigFolder();
