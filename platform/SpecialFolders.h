#pragma once
// Where per-user files live on this system.

#include <QString>

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; no trailing separator.
QString AppDataFolder();

// <application data>/Quarn/Pelwin, where the settings file and the COM port links live.
QString PelwinConfigFolder();
