/*
 * Routes communications calls to the backend behind each port: an open picks it from the path and
 * records it against the handle, and later calls look the handle up. The choice is made once, so a
 * changed port map does not move an open handle. The mutex covers the handle table only; backend
 * calls run outside it, so a long wait on one port does not hold up the others.
 */
#include "platform/SystemCommApi.h"

#include "platform/ComPortMap.h"
#include "platform/CommRequests.h"
#include "platform/InProcessPorts.h"
#include "platform/network/Rfc2217CommApi.h"

using namespace comm;

TSystemCommApi::TSystemCommApi()
    : FLocal(MakeLocalCommApi()), FNetwork(std::make_unique<TRfc2217CommApi>())
{
}

TSystemCommApi::~TSystemCommApi() = default;

HANDLE TSystemCommApi::CreateFileW(const QString& path, DWORD access, DWORD share, DWORD creation, DWORD flags,
                                   DWORD* error)
{
    const int number = ComNumberOfPath(path);
    // A name this process serves itself is no device; it keeps its backend alive while open.
    const std::shared_ptr<ICommApi> inProcess = number > 0 ? InProcessPort(number) : nullptr;
    // A path without a COM number goes to the local backend without the port map being asked.
    ICommApi& backend = inProcess ? *inProcess
                        : number > 0 && IsNetworkPortUrl(ResolveComPort(number)) ? *FNetwork
                                                                                 : *FLocal;
    const HANDLE h = backend.CreateFileW(path, access, share, creation, flags, error);
    if (h != INVALID_HANDLE_VALUE) {
        const std::lock_guard lock(FMutex);
        FOwners[h] = &backend;
    }
    return h;
}

bool TSystemCommApi::CloseHandle(HANDLE h)
{
    ICommApi& backend = Of(h);
    {
        const std::lock_guard lock(FMutex);
        // Forgotten before the backend closes it: a closed handle's value may be given out again,
        // and erasing afterwards could drop the new owner's entry.
        FOwners.erase(h);
    }
    return backend.CloseHandle(h);
}

ICommApi& TSystemCommApi::Of(HANDLE h) const
{
    const std::lock_guard lock(FMutex);
    const auto it = FOwners.find(h);
    // A handle nobody gave out goes to the local backend, which refuses it.
    return it == FOwners.end() ? *FLocal : *it->second;
}
