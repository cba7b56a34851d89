#include "cli/ImageCheck.h"

#include "catalogue/ModelMatch.h"
#include "protocol/TWriteState.h"
#include "writer/ImageReader.h"
#include "writer/SetTargetModel.h"

#include <QCoreApplication>

#include <memory>

bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines)
{
    // The state is large (the 1 MiB image); it lives on the heap like the writer's own.
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    // Before a board has chosen its model, the file must fit the largest flash of them.
    SetTargetModel(*state, modelRow == AutoModelRow ? WidestFlashModel(*state->CpuDb) : modelRow);
    // The programming unit is only known once the board has answered; the unit size does not
    // change which bytes are accepted, only how they are grouped into pages.
    state->PageShift = 7;
    state->BinaryBaseAddress = binaryBase;
    std::int32_t pages = -1;
    try {
        pages = LoadFlashImage(*state, file, [&lines](const QString& s) { lines << s; });
    } catch (const std::exception& e) {
        lines << QString::fromUtf8(e.what());
        return false;
    }
    if (pages == 0)
        lines << QCoreApplication::translate("TFlashWriter", "書き込みデータがありません");
    return pages > 0;
}
