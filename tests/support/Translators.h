#pragma once
// Tests that install a translation take it out again, so that the tests after them read the
// Japanese source texts and Qt's own English.

#include <QCoreApplication>
#include <QTranslator>

inline void RemoveTranslators()
{
    for (QTranslator* translator :
         QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
