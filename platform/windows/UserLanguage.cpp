#include "platform/UserLanguage.h"

#include <windows.h>

QString UserInterfaceLocale()
{
    // The display language of the user's session, not the regional format: a Japanese user
    // with English number formats still reads Japanese menus.
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID lcid = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
    const int length = ::LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0);
    if (length <= 1)
        return {};
    return QString::fromWCharArray(name, length - 1).replace(u'-', u'_');
}
