#pragma once
// Which board models fit the board on the line: by the devices its boot program reports, or,
// for the older generation that reports none, by the generation alone.

#include "catalogue/H8Ctrl.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The model index of a write that lets the board's answers choose the model.
inline constexpr int AutoModelRow = -2;

// The rows of `models` whose device is among `deviceNames`, in row order: a reported product
// name fits a catalogue device when it begins with the device's DeviceName, as the device
// check has it.
std::vector<int> ModelsOfDevices(const TCpuDb& db, std::span<const std::string> deviceNames,
                                 std::span<const TBoardModel> models = BoardModels());

// The rows of `models` whose device speaks the boot-program generation `protocol`.
std::vector<int> ModelsOfProtocol(const TCpuDb& db, std::int32_t protocol,
                                  std::span<const TBoardModel> models = BoardModels());

// The row whose device has the largest flash (the first of equals): the range a file is
// checked against before the board has told which model it is.
int WidestFlashModel(const TCpuDb& db, std::span<const TBoardModel> models = BoardModels());

// The row a --model value names: the row's number, or its display text (plain blanks may stand
// for the ideographic spaces between board names); -1 for anything else.
int BoardModelRow(const QString& value);

// The display text of row `row` of the model list; empty outside it.
QString ModelDisplayText(int row);
// The separator of the lists in log lines: "、", in English ", ".
QString ListSeparator();
// The display texts of `rows`, joined with ListSeparator().
QString ModelDisplayTexts(const std::vector<int>& rows);
