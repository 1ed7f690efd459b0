// The drivers the store tests register and read back: a registration of a name, its files in
// a folder "d", and the names the store lists.
#ifndef FOLVANE_TESTS_POSIX_STORE_DRIVERS_H
#define FOLVANE_TESTS_POSIX_STORE_DRIVERS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/spooler/store/spooler_store.h"

inline DriverRecord Driver(const std::string& name, DWORD version = 3)
{
    DriverRecord driver;
    driver.name = name;
    driver.environment = "Windows x64";
    driver.version = version;
    driver.driverPath = "d/PSCRIPT.DLL";
    driver.dataFile = "d/" + name + ".PPD";
    driver.configFile = "d/PSCRPTUI.DLL";
    return driver;
}

// The names of an environment's drivers, in the store's order.
inline std::vector<std::string> ListedNames(SpoolerStore& store,
                                            const char* environment = "Windows x64")
{
    std::vector<DriverRecord> drivers;
    EXPECT_EQ(store.List(environment, drivers), (DWORD)ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const DriverRecord& driver : drivers)
        names.push_back(driver.name);
    return names;
}

#endif
