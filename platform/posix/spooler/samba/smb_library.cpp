/*
 * Loads libsmbclient once per process with dlopen and fills an SmbLibrary with its entry points
 * through dlsym. LoadSmbLibrary does this inside std::call_once and keeps the table, a success
 * flag and the failure text in function statics, so every later call gets the same answer without
 * touching the library again. Find resolves one required symbol and records a missing one's name
 * as the cause. Two optional symbols are looked up afterwards and may stay NULL without failing
 * the load.
 */
#include "platform/posix/spooler/samba/smb_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// Looks name up into member; false (with cause) when the library lacks it.
template <typename Function>
bool Find(void* handle, const char* name, Function& member, std::string& cause)
{
    // dlsym gives NULL for an absent symbol; cause is written only then, so it keeps the first
    // missing name.
    member = reinterpret_cast<Function>(dlsym(handle, name));
    if (member == nullptr)
        cause = std::string("libsmbclient has no ") + name;
    return member != nullptr;
}

} // namespace

const SmbLibrary* LoadSmbLibrary(std::string& cause)
{
    // Concurrent first calls wait for the one load; a failed load is never retried, since the
    // lambda returns normally and call_once counts it done.
    static std::once_flag once;
    static SmbLibrary library;
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] {
        // The soname the headers were built for.
        void* handle = dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // The dlerror text is copied at once, because the next dl call would replace it.
            const char* said = dlerror();
            failure = said != nullptr ? said : "libsmbclient.so.0 could not be loaded";
            return;
        }
        SmbLibrary& l = library;
        // The && chain stops at the first missing symbol, leaving loaded false; later members keep
        // their static zero value.
        loaded = Find(handle, "smbc_new_context", l.new_context, failure) &&
                 Find(handle, "smbc_free_context", l.free_context, failure) &&
                 Find(handle, "smbc_init_context", l.init_context, failure) &&
                 Find(handle, "smbc_setDebug", l.setDebug, failure) &&
                 Find(handle, "smbc_setLogCallback", l.setLogCallback, failure) &&
                 Find(handle, "smbc_setConfiguration", l.setConfiguration, failure) &&
                 Find(handle, "smbc_setOptionSmbEncryptionLevel", l.setOptionSmbEncryptionLevel,
                      failure) &&
                 Find(handle, "smbc_setPort", l.setPort, failure) &&
                 Find(handle, "smbc_setFunctionAuthDataWithContext",
                      l.setFunctionAuthDataWithContext, failure) &&
                 Find(handle, "smbc_setOptionNoAutoAnonymousLogin",
                      l.setOptionNoAutoAnonymousLogin, failure) &&
                 Find(handle, "smbc_setOptionUseKerberos", l.setOptionUseKerberos, failure) &&
                 Find(handle, "smbc_getFunctionOpen", l.getFunctionOpen, failure) &&
                 Find(handle, "smbc_getFunctionRead", l.getFunctionRead, failure) &&
                 Find(handle, "smbc_getFunctionWrite", l.getFunctionWrite, failure) &&
                 Find(handle, "smbc_getFunctionClose", l.getFunctionClose, failure) &&
                 Find(handle, "smbc_getFunctionStat", l.getFunctionStat, failure) &&
                 Find(handle, "smbc_getFunctionUtimes", l.getFunctionUtimes, failure) &&
                 Find(handle, "smbc_getFunctionRename", l.getFunctionRename, failure) &&
                 Find(handle, "smbc_getFunctionUnlink", l.getFunctionUnlink, failure) &&
                 Find(handle, "smbc_getFunctionOpendir", l.getFunctionOpendir, failure) &&
                 Find(handle, "smbc_getFunctionReaddir", l.getFunctionReaddir, failure) &&
                 Find(handle, "smbc_getFunctionReaddirPlus", l.getFunctionReaddirPlus,
                      failure) &&
                 Find(handle, "smbc_getFunctionClosedir", l.getFunctionClosedir, failure) &&
                 Find(handle, "smbc_getFunctionSetxattr", l.getFunctionSetxattr, failure) &&
                 Find(handle, "smbc_getFunctionStatVFS", l.getFunctionStatVFS, failure) &&
                 Find(handle, "smbc_urlencode", l.urlencode, failure);
        // Outside the chain on purpose: a NULL here does not fail the load, so callers must check
        // these two before calling.
        l.clientSmbEncrypt = reinterpret_cast<int (*)(void)>(dlsym(handle, "lp_client_smb_encrypt"));
        l.systemConfiguration =
            reinterpret_cast<const char* (*)(void)>(dlsym(handle, "get_dyn_CONFIGFILE"));
    });
    // Empty after a successful load, since nothing writes failure then.
    cause = failure;
    return loaded ? &library : nullptr;
}
