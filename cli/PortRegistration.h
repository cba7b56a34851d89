#pragma once
// A port named by its device (or URL): the name of an existing entry for it, or a new one
// removed when this object goes.

#include "platform/ComPortMap.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>

class TPortRegistration {
public:
    TPortRegistration() = default;
    TPortRegistration(const TPortRegistration&) = delete;
    TPortRegistration& operator=(const TPortRegistration&) = delete;
    ~TPortRegistration() { Remove(); }
    // Removes the entry this object made, if any; also for a process about to end at once.
    void Remove()
    {
        if (!name_.isEmpty())
            UnregisterComPort(name_, device_);
        name_.clear();
    }
    QString Register(const QString& device, QString* error)
    {
        const auto ports = ListComPorts();
        const auto network = ParseNetworkPortUrl(device);
        const QString target = network ? NetworkPortUrl(*network) : QFileInfo(device).absoluteFilePath();
        const bool existed = std::any_of(ports.begin(), ports.end(), [&](const TComPortEntry& e) { return e.Device == target; });
        const QString name = RegisterComPort(device, error);
        if (!existed && !name.isEmpty()) {
            name_ = name;
            device_ = device;
        }
        return name;
    }

private:
    QString name_;
    QString device_;
};
