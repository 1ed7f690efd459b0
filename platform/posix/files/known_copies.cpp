/*
 * Holds a lock-guarded map from native path to the mode recorded for it, so threads copying at
 * once can record and look up modes.
 */
#include "platform/posix/files/known_copies.h"

#include <mutex>
#include <unordered_map>

namespace {

std::mutex copiesLock;
std::unordered_map<std::string, mode_t> copies;

} // namespace

void RememberCopy(const std::string& nativePath, mode_t mode)
{
    std::lock_guard<std::mutex> hold(copiesLock);
    // A second record for the same path replaces the first.
    copies[nativePath] = mode;
}

bool RecallCopy(const std::string& nativePath, mode_t& mode)
{
    std::lock_guard<std::mutex> hold(copiesLock);
    auto found = copies.find(nativePath);
    if (found == copies.end())
        return false;
    mode = found->second;
    return true;
}

void ForgetCopy(const std::string& nativePath)
{
    std::lock_guard<std::mutex> hold(copiesLock);
    copies.erase(nativePath);
}
