// A driver registration as the stand-in's spooler keeps it, whichever backend holds it (the
// store or the Samba server): what AddPrinterDriverA registers and EnumPrinterDriversA lists.
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_DRIVER_RECORD_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_DRIVER_RECORD_H

#include <string>
#include <vector>

#include "platform/platform.h"

struct DriverRecord {
    std::string name;
    std::string environment;
    DWORD version = 0;
    std::string driverPath;
    std::string dataFile;
    std::string configFile;
    // What a registration holds beyond level 2, read from the Samba server's level-3 listing for
    // the journal of deletions (samba_journal.h); empty elsewhere.
    std::string helpFile;
    std::vector<std::string> dependentFiles;
    std::string monitor;
    std::string dataType;
    bool inUse = false;
};

#endif
