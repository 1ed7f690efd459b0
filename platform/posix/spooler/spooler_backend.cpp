#include "platform/posix/spooler/spooler_backend.h"

#include <stdlib.h>

#include "platform/posix/spooler/samba/samba_spooler.h"
#include "platform/posix/spooler/store/spooler_store.h"
#include "platform/posix/support/trace.h"

namespace {

enum Backend { kStore, kSamba, kUnknown };

Backend Chosen()
{
    std::string chosen = SpoolerName();
    if (chosen == "sqlite")
        return kStore;
    return chosen == "samba" ? kSamba : kUnknown;
}

// The spooler a call goes to; an unknown one is traced as the call's cause of failure.
Backend Selected(const char* operation)
{
    Backend backend = Chosen();
    if (backend == kUnknown)
        TraceCause(operation, "WINSHIM_SPOOLER", "no such spooler: " + SpoolerName(),
                   RPC_S_SERVER_UNAVAILABLE);
    return backend;
}

// The process's store, or NULL with error set and the reason it did not open traced.
SpoolerStore* OpenStore(const char* operation, DWORD& error)
{
    std::string cause;
    SpoolerStore* store = ProcessStore(error, &cause);
    if (store == NULL)
        TraceCause(operation, StorePath(), cause, error);
    return store;
}

// Passes on a code the store returned; a failure of the store's own (not an answer about the
// driver) leaves SQLite's word on it in the trace.
DWORD FromStore(const char* operation, const SpoolerStore& store, DWORD error)
{
    if (error != ERROR_SUCCESS && !SpoolerStore::IsAnswer(error))
        TraceCause(operation, StorePath(), store.Cause(), error);
    return error;
}

// Runs a registration operation on the chosen spooler: onSamba(), or onStore(store) on the
// process's store; 1722 for an unknown spooler or a store that does not open.
template <typename OnSamba, typename OnStore>
DWORD OnBackend(const char* operation, OnSamba onSamba, OnStore onStore)
{
    Backend backend = Selected(operation);
    if (backend == kSamba)
        return onSamba();
    if (backend != kStore)
        return RPC_S_SERVER_UNAVAILABLE;
    DWORD error;
    SpoolerStore* store = OpenStore(operation, error);
    if (store == NULL)
        return error;
    return FromStore(operation, *store, onStore(*store));
}

} // namespace

// WINSHIM_SPOOLER as set; the one place it is read.
std::string SpoolerName()
{
    const char* chosen = getenv("WINSHIM_SPOOLER");
    return chosen != NULL && chosen[0] != '\0' ? chosen : "sqlite";
}

bool SpoolerIsSamba()
{
    return Chosen() == kSamba;
}

DWORD SpoolerDriverDirectory(const Environment& environment, std::string& directory)
{
    if (Selected("GetPrinterDriverDirectoryA") == kUnknown)
        return RPC_S_SERVER_UNAVAILABLE;
    // This machine's own driver directory for either spooler: the files are copied and read
    // there, and registering a driver on the Samba server sends the ones it names.
    directory = DriverDirectory(environment);
    return ERROR_SUCCESS;
}

DWORD SpoolerList(const Environment& environment, std::vector<DriverRecord>& drivers)
{
    return OnBackend(
        "EnumPrinterDriversA", [&] { return SambaList(environment, drivers); },
        [&](SpoolerStore& store) { return store.List(environment.name, drivers); });
}

DWORD SpoolerAdd(const DriverRecord& driver)
{
    return OnBackend(
        "AddPrinterDriverA", [&] { return SambaAdd(driver); },
        [&](SpoolerStore& store) { return store.Add(driver); });
}

DWORD SpoolerDelete(const Environment& environment, const std::string& name)
{
    return OnBackend(
        "DeletePrinterDriverA", [&] { return SambaDelete(environment, name); },
        [&](SpoolerStore& store) { return store.Delete(environment.name, name); });
}
