#include "cli/ImageCheck.h"

#include "catalogue/ModelMatch.h"
#include "writer/WritePlan.h"

#include <QCoreApplication>

bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines)
{
    try {
        // Before a board has chosen its model, the file must fit the largest flash of them.
        const int row = modelRow == AutoModelRow ? WidestFlashModel(TCpuDb{}) : modelRow;
        const TWritePlan plan = PlanWrite(file, row, binaryBase);
        lines << plan.Lines;
        if (plan.Loaded && plan.Pages.empty())
            lines << QCoreApplication::translate("TFlashWriter", "書き込みデータがありません");
        return plan.Programs();
    } catch (const std::exception& e) {
        lines << QString::fromUtf8(e.what());
        return false;
    }
}
