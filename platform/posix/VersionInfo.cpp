#include "platform/VersionInfo.h"

// The build compiles the project version into this file; an executable here has no resource
// section of its own to read it from.
QString ProgramVersion()
{
    return QStringLiteral(PELWIN_PROGRAM_VERSION);
}
