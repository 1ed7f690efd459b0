#include "platform/posix/spooler/spooler_backend.h"

#include <stdlib.h>
#include <string.h>

#include "platform/posix/report/run_report.h"
#include "platform/posix/spooler/samba/samba_settings.h"
#include "platform/posix/spooler/samba/samba_spooler.h"
#include "platform/posix/spooler/store/spooler_store.h"
#include "platform/posix/support/errors.h"
#include "platform/posix/support/trace.h"

namespace {

enum Backend { kStore, kSamba, kUnknown, kClash };

extern "C" char** environ;

Backend Chosen()
{
    std::string chosen = SpoolerName();
    if (chosen == "sqlite")
        return kStore;
    return chosen == "samba" ? kSamba : kUnknown;
}

// The first WINSHIM_SAMBA_ variable set to a value, "" when none is: it names a server, and
// with another spooler the drivers would go somewhere the person who set it did not mean.
std::string SambaVariableSet()
{
    const char kHead[] = "WINSHIM_SAMBA_";
    for (char** entry = environ; *entry != NULL; entry++) {
        // The name's head first: it fails at the first byte for nearly every variable, and this
        // is asked at every spooler call.
        if ((*entry)[0] != kHead[0] || strncmp(*entry, kHead, sizeof kHead - 1) != 0)
            continue;
        const char* equals = strchr(*entry, '=');
        if (equals != NULL && equals[1] != '\0')
            return std::string(*entry, (size_t)(equals - *entry));
    }
    return "";
}

// The spooler a call goes to; an unknown one, or Samba's settings beside another spooler, is
// traced as the call's cause of failure.
Backend Selected(const char* operation)
{
    Backend backend = Chosen();
    if (backend == kUnknown) {
        TraceCause(operation, "WINSHIM_SPOOLER", "no such spooler: " + SpoolerName(),
                   RPC_S_SERVER_UNAVAILABLE);
        return backend;
    }
    std::string samba = backend == kStore ? SambaVariableSet() : "";
    if (samba.empty())
        return backend;
    const char* set = getenv("WINSHIM_SPOOLER");
    std::string chosen = set == NULL || set[0] == '\0' ? "unset" : "\"" + std::string(set) + "\"";
    TraceCause(operation, "environment",
               samba + " is set but WINSHIM_SPOOLER is " + chosen + ", not \"samba\"",
               ERROR_INVALID_PARAMETER);
    return kClash;
}

// The code a call fails with when the spooler cannot be used: 87 for contradicting settings,
// 1722 for an unknown spooler.
DWORD Refusal(Backend backend)
{
    return backend == kClash ? ERROR_INVALID_PARAMETER : RPC_S_SERVER_UNAVAILABLE;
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
        return Refusal(backend);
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

void TellReportTheSpooler()
{
    std::string server;
    if (Chosen() == kSamba) {
        // Named as given even when the value is refused: the reader sees what was asked for.
        SambaSettings settings;
        std::string cause;
        ReadSambaSettings(settings, cause);
        server = settings.place;
    }
    NoteSpooler(SpoolerName(), server);
}

DWORD SpoolerDriverDirectory(const Environment& environment, std::string& directory)
{
    Backend backend = Selected("GetPrinterDriverDirectoryA");
    if (backend == kUnknown || backend == kClash)
        return Refusal(backend);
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

DWORD SpoolerMarkInUse(const Environment& environment, const std::string& name)
{
    return OnBackend(
        "spoolctl busy", [] { return (DWORD)ERROR_NOT_SUPPORTED; },
        [&](SpoolerStore& store) { return store.MarkInUse(environment.name, name); });
}
