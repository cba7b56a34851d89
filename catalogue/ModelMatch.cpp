/*
 * Narrows the board models to those that fit what is known of a board, and translates between row
 * numbers and the texts users see. Each filter resolves a model's key to its catalogue entry and
 * tests that entry, so a model without one is never a match. The results are row numbers in the
 * list passed in, while the text functions always index BoardModels().
 */
#include "catalogue/ModelMatch.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// The catalogue entry of a model row, or null when the catalogue lacks its key.
const TCpuInfo* DeviceOf(const TCpuDb& db, const TBoardModel& model)
{
    // The pointer refers into db's own table, so it must not outlive db.
    const std::int32_t index = db.IndexOfManage(QString::fromLatin1(model.ManageName));
    return index < 0 ? nullptr : &db.GetItem(index);
}

template <typename Fits>
std::vector<int> RowsWhere(const TCpuDb& db, std::span<const TBoardModel> models, Fits fits)
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const TCpuInfo* device = DeviceOf(db, models[i]);
        if (device != nullptr && fits(*device))
            rows.push_back(static_cast<int>(i));
    }
    return rows;
}

} // namespace

std::vector<int> ModelsOfDevices(const TCpuDb& db, std::span<const std::string> deviceNames,
                                 std::span<const TBoardModel> models)
{
    // An empty deviceNames yields no rows, as any_of over nothing is false.
    return RowsWhere(db, models, [deviceNames](const TCpuInfo& device) {
        // An empty prefix would fit every name.
        return !device.DeviceName.empty() &&
               std::any_of(deviceNames.begin(), deviceNames.end(),
                           [&device](const std::string& name) { return name.starts_with(device.DeviceName); });
    });
}

std::vector<int> ModelsOfProtocol(const TCpuDb& db, std::int32_t protocol, std::span<const TBoardModel> models)
{
    return RowsWhere(db, models, [protocol](const TCpuInfo& device) { return device.Protocol == protocol; });
}

int WidestFlashModel(const TCpuDb& db, std::span<const TBoardModel> models)
{
    // A model without an entry scores -1 and cannot beat the initial -1, so row 0 is the answer
    // when no model resolves or the list is empty. The strict comparison keeps the first of
    // equals: the three built-in boards all end at 0x7FFFF, which gives row 0.
    int widest = 0;
    std::int64_t widestSize = -1;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const TCpuInfo* device = DeviceOf(db, models[i]);
        const std::int64_t size = device ? std::int64_t{device->RomEnd} - device->RomStart : -1;
        if (size > widestSize) {
            widest = static_cast<int>(i);
            widestSize = size;
        }
    }
    return widest;
}

QString ModelDisplayText(int row)
{
    const auto& models = BoardModels();
    if (row < 0 || row >= static_cast<int>(models.size()))
        return {};
    return QString::fromUtf16(models[static_cast<std::size_t>(row)].DisplayText);
}

QString ListSeparator() { return QCoreApplication::translate("ModelMatch", "、"); }

QString ModelDisplayTexts(const std::vector<int>& rows)
{
    QStringList texts;
    for (const int row : rows)
        texts << ModelDisplayText(row);
    return texts.join(ListSeparator());
}

int BoardModelRow(const QString& value)
{
    bool numeric = false;
    const int row = value.toInt(&numeric);
    const auto& models = BoardModels();
    // A value that parses as a number is settled here and never tried as text: "2" is row 2, while
    // "3" gives -1 with three models.
    if (numeric)
        return row >= 0 && row < static_cast<int>(models.size()) ? row : -1;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const QString text = QString::fromUtf16(models[i].DisplayText);
        // The replacement works on a copy because replace() changes the string in place.
        if (value == text || value == QString(text).replace(QChar(0x3000), QLatin1Char(' ')))
            return static_cast<int>(i);
    }
    return -1;
}
