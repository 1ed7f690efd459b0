"""What the suites that run one table two ways share (tests/wine/test_both_builds.py: the Windows
build under Wine against the Linux build; tests/samba/test_both_spoolers.py: the stand-in's store
against a Samba server): the earlier drivers a row starts with, and the reduction of a run's
registrations to what both sides can show."""

# The files every earlier driver is registered with: driver, data and configuration file.
OLD_FILES = ("OLD.DLL", "OLD.PPD", "OLD.DLL")


def basename(path):
    """The last name of a path written with either separator."""
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def put_old_files(m):
    """Puts OLD_FILES in the driver directory of the machine m."""
    driver_dir = m.driver_dir()
    for name in set(OLD_FILES):
        m.put(name, b"placeholder of an earlier driver\n", folder=driver_dir)


def register_earlier(m, drivers):
    """Puts OLD_FILES in the driver directory of the machine m and registers each of drivers with
    them on its own spooler, as an earlier setup would have left them."""
    put_old_files(m)
    for driver in drivers:
        m.spoolctl("add", driver, "--driver", OLD_FILES[0], "--data", OLD_FILES[1],
                   "--config", OLD_FILES[2])


def drivers_by_file_name(registrations):
    """Registrations (name, version, driver, data, config) as (name, driver, data, config) with
    each file by its last name alone, sorted: where each side keeps the files, the version it
    stores and the order it lists them in are its own."""
    return sorted((name, *map(basename, paths)) for name, _version, *paths in registrations)
