// Samba's client library, loaded when the Samba channel first sends a file rather than when the
// program starts: it pulls in more than a hundred of Samba's shared libraries, whose loading
// would otherwise cost every run, the local spooler's included. Each member is the library's
// function of the same name (smbc_...).
#ifndef FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SMB_LIBRARY_H
#define FOLVANE_PLATFORM_POSIX_SPOOLER_SAMBA_SMB_LIBRARY_H

#include <libsmbclient.h>

#include <string>

struct SmbLibrary {
    decltype(&smbc_new_context) new_context;
    decltype(&smbc_free_context) free_context;
    decltype(&smbc_init_context) init_context;
    decltype(&smbc_setDebug) setDebug;
    decltype(&smbc_setLogCallback) setLogCallback;
    decltype(&smbc_setConfiguration) setConfiguration;
    decltype(&smbc_setOptionSmbEncryptionLevel) setOptionSmbEncryptionLevel;
    decltype(&smbc_setPort) setPort;
    decltype(&smbc_setFunctionAuthDataWithContext) setFunctionAuthDataWithContext;
    decltype(&smbc_setOptionNoAutoAnonymousLogin) setOptionNoAutoAnonymousLogin;
    decltype(&smbc_setOptionUseKerberos) setOptionUseKerberos;
    decltype(&smbc_getFunctionOpen) getFunctionOpen;
    decltype(&smbc_getFunctionRead) getFunctionRead;
    decltype(&smbc_getFunctionWrite) getFunctionWrite;
    decltype(&smbc_getFunctionClose) getFunctionClose;
    decltype(&smbc_getFunctionStat) getFunctionStat;
    decltype(&smbc_getFunctionUtimes) getFunctionUtimes;
    decltype(&smbc_getFunctionRename) getFunctionRename;
    decltype(&smbc_getFunctionUnlink) getFunctionUnlink;
    decltype(&smbc_getFunctionOpendir) getFunctionOpendir;
    decltype(&smbc_getFunctionReaddir) getFunctionReaddir;
    decltype(&smbc_getFunctionReaddirPlus) getFunctionReaddirPlus;
    decltype(&smbc_getFunctionClosedir) getFunctionClosedir;
    decltype(&smbc_getFunctionSetxattr) getFunctionSetxattr;
    decltype(&smbc_getFunctionStatVFS) getFunctionStatVFS;
    decltype(&smbc_urlencode) urlencode;
    // Samba's own reading of "client smb encrypt" in the configuration the library loaded
    // (libsmbconf's lp_client_smb_encrypt, which libsmbclient loads with it; no header declares
    // it): -1 default, 0 off, 1 if required, 2 desired, 3 required. NULL when this Samba has none.
    int (*clientSmbEncrypt)(void);
    // The configuration Samba's clients read when given none (samba-util's get_dyn_CONFIGFILE,
    // which rpcclient reads too); NULL when this Samba has none.
    const char* (*systemConfiguration)(void);
};

// lp_client_smb_encrypt's values that ask for encryption.
const int kSmbEncryptionDesired = 2;
const int kSmbEncryptionRequired = 3;

// The library, loaded the first time (kept for the process); NULL with the loader's words in
// cause when it cannot be loaded.
const SmbLibrary* LoadSmbLibrary(std::string& cause);

#endif
