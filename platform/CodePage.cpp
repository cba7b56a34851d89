#include "platform/CodePage.h"

QByteArray AnsiCodePageFor(QByteArrayView codeset)
{
    QByteArray name = codeset.toByteArray().trimmed().toUpper();
    // Spellings of one character set differ between systems and libraries: UTF-8, utf8, CP65001.
    const QByteArray bare = QByteArray(name).replace('-', "").replace('_', "");
    const bool saysNothing = bare.isEmpty() || bare == "UTF8" || bare == "CP65001" || bare == "ASCII" ||
                             bare == "USASCII" || bare == "ANSIX3.41968" || bare == "646" || bare == "CP20127";
    return saysNothing ? QByteArrayLiteral("CP932") : name;
}
