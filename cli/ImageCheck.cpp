#include "cli/ImageCheck.h"

#include "writer/WritePlan.h"

#include <QCoreApplication>

bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines)
{
    try {
        const TWritePlan plan = PlanWrite(file, modelRow, binaryBase);
        lines << plan.Lines;
        if (plan.Loaded && plan.Pages.empty())
            lines << QCoreApplication::translate("TFlashWriter", "書き込みデータがありません");
        return plan.Programs();
    } catch (const std::exception& e) {
        lines << QString::fromUtf8(e.what());
        return false;
    }
}
