#pragma once
// A port named by its device (or URL), opened as given: a COM name that only this process
// resolves, given back when this object goes. Nothing is written, so a run that is killed leaves
// nothing behind, and each process (a gang's child too) names its own port.

#include "platform/ComPortMap.h"

#include <QString>

class TPortRegistration {
public:
    TPortRegistration() = default;
    TPortRegistration(const TPortRegistration&) = delete;
    TPortRegistration& operator=(const TPortRegistration&) = delete;
    ~TPortRegistration() { Remove(); }
    // Gives the name back, if this object holds one.
    void Remove()
    {
        if (!name_.isEmpty())
            UnregisterProcessPort(name_);
        name_.clear();
    }
    // The COM name for device, or an empty text with the reason in *error.
    QString Register(const QString& device, QString* error)
    {
        Remove();
        name_ = RegisterProcessPort(device, error);
        return name_;
    }

private:
    QString name_;
};
