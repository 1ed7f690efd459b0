/*
 * Sends each spooler operation to one of two backends, chosen on every call from WINSHIM_SPOOLER:
 * a local store when it is unset, empty or "sqlite", or the Samba functions when it is "samba".
 * Any other value traces a cause under the operation's Windows name and fails with
 * RPC_S_SERVER_UNAVAILABLE. Because the variable is read each time, a change to it takes effect at
 * the next call.
 */
#include "platform/posix/spooler_backend.h"

#include <stdlib.h>
#include <string.h>

#include "platform/posix/samba_spooler.h"
#include "platform/posix/trace.h"

namespace {

enum Backend { kStore, kSamba, kUnknown };

// operation is the Windows function name, so the trace line for an unknown value says which call
// met it.
Backend Selected(const char* operation)
{
    const char* chosen = getenv("WINSHIM_SPOOLER");
    if (chosen == NULL || chosen[0] == '\0' || strcmp(chosen, "sqlite") == 0)
        return kStore;
    if (strcmp(chosen, "samba") == 0)
        return kSamba;
    TraceCause(operation, "WINSHIM_SPOOLER", std::string("no such spooler: ") + chosen,
               RPC_S_SERVER_UNAVAILABLE);
    return kUnknown;
}

} // namespace

// True only for exactly "samba"; unlike Selected it traces nothing, and an unknown value reads as
// false.
bool SpoolerIsSamba()
{
    const char* chosen = getenv("WINSHIM_SPOOLER");
    return chosen != NULL && strcmp(chosen, "samba") == 0;
}

DWORD SpoolerDriverDirectory(const Environment& environment, std::string& directory)
{
    switch (Selected("GetPrinterDriverDirectoryA")) {
    case kStore:
        // The store's directory is computed from the machine root, so no store has to be opened
        // for it.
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
    // error stays RPC_S_SERVER_UNAVAILABLE for an unknown backend; otherwise it holds whatever
    // ProcessStore leaves in it when it yields no store.
    DWORD error = RPC_S_SERVER_UNAVAILABLE;
    SpoolerStore* store = backend == kStore ? ProcessStore(error) : NULL;
    return store == NULL ? error : store->List(environment.name, drivers);
}

DWORD SpoolerAdd(const DriverRecord& driver)
{
    Backend backend = Selected("AddPrinterDriverA");
    if (backend == kSamba)
        return SambaAdd(driver);
    DWORD error = RPC_S_SERVER_UNAVAILABLE;
    SpoolerStore* store = backend == kStore ? ProcessStore(error) : NULL;
    return store == NULL ? error : store->Add(driver);
}

DWORD SpoolerDelete(const Environment& environment, const std::string& name)
{
    Backend backend = Selected("DeletePrinterDriverA");
    if (backend == kSamba)
        return SambaDelete(environment, name);
    DWORD error = RPC_S_SERVER_UNAVAILABLE;
    SpoolerStore* store = backend == kStore ? ProcessStore(error) : NULL;
    return store == NULL ? error : store->Delete(environment.name, name);
}
