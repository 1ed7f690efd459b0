// The spooler behind the stand-in's winspool functions and spoolctl, chosen by WINSHIM_SPOOLER:
// unset or "sqlite", the machine's own store (spooler_store.h) and driver directory under
// WINSHIM_ROOT; "samba", the Samba print server WINSHIM_SAMBA_HOST names, on this machine or
// another (samba_spooler.h). Any other value is a mistake worth stopping for, not a reason to
// change the wrong spooler: every call fails with 1722.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SPOOLER_BACKEND_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SPOOLER_BACKEND_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spooler/driver_record.h"
#include "platform/posix/support/machine.h"

bool SpoolerIsSamba();

// The spooler WINSHIM_SPOOLER chooses: "sqlite" when it is unset or empty, else its value
// ("samba", or one no spooler has).
std::string SpoolerName();

// Tells the run report (report/run_report.h) which spooler the run uses, and which server: the
// report reads none of the spooler's settings itself.
void TellReportTheSpooler();

// Each returns ERROR_SUCCESS or the Windows code for the failure.
DWORD SpoolerDriverDirectory(const Environment& environment, std::string& directory);
DWORD SpoolerList(const Environment& environment, std::vector<DriverRecord>& drivers);
DWORD SpoolerAdd(const DriverRecord& driver);
DWORD SpoolerDelete(const Environment& environment, const std::string& name);
// Marks a driver as used by a printer, in the store (Windows has no call for it); 50 on Samba,
// where a printer of the server is given the driver instead.
DWORD SpoolerMarkInUse(const Environment& environment, const std::string& name);

#endif
