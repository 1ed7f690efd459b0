#include "platform/posix/spooler/spooler_backend.h"

#include <stdlib.h>

#include "platform/posix/spooler/samba/samba_spooler.h"
#include "platform/posix/spooler/store/spooler_store.h"
#include "platform/posix/trace.h"

namespace {

enum Backend { kStore, kSamba, kUnknown };

// WINSHIM_SPOOLER as set, "" when it is not; the one place it is read.
std::string ChosenName()
{
    const char* chosen = getenv("WINSHIM_SPOOLER");
    return chosen != NULL ? chosen : "";
}

Backend Chosen()
{
    std::string chosen = ChosenName();
    if (chosen.empty() || chosen == "sqlite")
        return kStore;
    return chosen == "samba" ? kSamba : kUnknown;
}

// The spooler a call goes to; an unknown one is traced as the call's cause of failure.
Backend Selected(const char* operation)
{
    Backend backend = Chosen();
    if (backend == kUnknown)
        TraceCause(operation, "WINSHIM_SPOOLER", "no such spooler: " + ChosenName(),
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
    if (error != ERROR_SUCCESS && error != ERROR_UNKNOWN_PRINTER_DRIVER &&
        error != ERROR_PRINTER_DRIVER_IN_USE)
        TraceCause(operation, StorePath(), store.Cause(), error);
    return error;
}

} // namespace

bool SpoolerIsSamba()
{
    return Chosen() == kSamba;
}

DWORD SpoolerDriverDirectory(const Environment& environment, std::string& directory)
{
    switch (Selected("GetPrinterDriverDirectoryA")) {
    case kStore:
        directory = DriverDirectory(environment);
        return ERROR_SUCCESS;
    case kSamba:
        return SambaDriverDirectory(environment, directory);
    default:
        return RPC_S_SERVER_UNAVAILABLE;
    }
}

DWORD SpoolerList(const Environment& environment, std::vector<DriverRecord>& drivers)
{
    Backend backend = Selected("EnumPrinterDriversA");
    if (backend == kSamba)
        return SambaList(environment, drivers);
    if (backend != kStore)
        return RPC_S_SERVER_UNAVAILABLE;
    DWORD error;
    SpoolerStore* store = OpenStore("EnumPrinterDriversA", error);
    if (store == NULL)
        return error;
    return FromStore("EnumPrinterDriversA", *store, store->List(environment.name, drivers));
}

DWORD SpoolerAdd(const DriverRecord& driver)
{
    Backend backend = Selected("AddPrinterDriverA");
    if (backend == kSamba)
        return SambaAdd(driver);
    if (backend != kStore)
        return RPC_S_SERVER_UNAVAILABLE;
    DWORD error;
    SpoolerStore* store = OpenStore("AddPrinterDriverA", error);
    if (store == NULL)
        return error;
    return FromStore("AddPrinterDriverA", *store, store->Add(driver));
}

DWORD SpoolerDelete(const Environment& environment, const std::string& name)
{
    Backend backend = Selected("DeletePrinterDriverA");
    if (backend == kSamba)
        return SambaDelete(environment, name);
    if (backend != kStore)
        return RPC_S_SERVER_UNAVAILABLE;
    DWORD error;
    SpoolerStore* store = OpenStore("DeletePrinterDriverA", error);
    if (store == NULL)
        return error;
    return FromStore("DeletePrinterDriverA", *store, store->Delete(environment.name, name));
}
