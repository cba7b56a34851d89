/*
 * Returns an empty locale name, leaving the choice to the caller.
 */
#include "platform/UserLanguage.h"

QString UserInterfaceLocale()
{
    return {};
}
