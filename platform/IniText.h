#pragma once
// How main.ini's lines are read, for every reader of the file alike: a line, a section name, a
// key and a value stand without the blanks and control characters around them.

#include <QString>

inline QString IniStripped(QStringView text)
{
    const auto blankOrControl = [](QChar c) {
        const char16_t u = c.unicode();
        return u <= 0x20 || (u >= 0x7F && u <= 0x9F);
    };
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && blankOrControl(text[first]))
        ++first;
    while (last > first && blankOrControl(text[last - 1]))
        --last;
    return text.sliced(first, last - first).toString();
}
