/*
 * Scripted Windows functions for the unit tests, working on the one global `fake`. Most of them
 * pass through Record, which appends the call to fake.calls with its arguments as text and checks
 * fake.failures to decide whether this call fails. A failing call returns its failure value before
 * touching any other state, except where a comment says otherwise. Searches, heap blocks, event
 * sources, descriptors and mutexes move counters in `fake`, which LeftOpen reads after the code
 * under test has run. Reset must run between tests: it restores `fake` and also empties the table
 * of open searches, which lives outside it.
 */
#include "tests/fake/fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

// The single world every test scripts beforehand and reads back afterwards.
FakePlatform fake;

namespace {

// An open search keeps its own copy of the pattern's listing, so changing fake.listings later does
// not affect a search that is already open.
struct FakeSearch {
    std::vector<FakeEntry> entries;
    // Index of the entry the next FindNextFileA hands out; FindFirstFileA has already delivered
    // entry 0.
    size_t next = 0;
};

// Searches live here while open; the handle is the address of the FakeSearch.
std::map<HANDLE, std::unique_ptr<FakeSearch>> openSearchTable;
// Only its address matters: GetProcessHeap returns it, and HeapAlloc/HeapFree compare against it
// to record "process heap" or "other heap".
int fakeHeapTag;

// Pads to at least four hex digits, e.g. 0x10 gives "0x0010" and 0x12345 gives "0x12345"; the
// longest result, "0xffffffff", fits the buffer.
std::string Hex(DWORD value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04x", (unsigned)value);
    return text;
}

// A null pointer is recorded as "(null)", so a test can tell it apart from an empty string.
std::string Text(const char* s)
{
    return s ? std::string(s) : std::string("(null)");
}

// Records the call and tells whether the script makes it fail; a failing call gets its last
// error from the script.
bool Record(const char* op, std::vector<std::string> args)
{
    // The number of earlier calls of the same kind is this call's 0-based occurrence: the third
    // CopyFileA gets 2.
    int sameOpBefore = 0;
    for (const FakeCall& call : fake.calls)
        sameOpBefore += call.op == op;
    // Position among all recorded calls, used by failures whose op is empty.
    int index = (int)fake.calls.size();

    FakeCall call{op, std::move(args), false};
    // Every failure is checked, not just the first that matches; when several hit, the last in the
    // list decides lastError.
    for (const FakeFailure& failure : fake.failures) {
        if (!failure.op.empty() && failure.op != op)
            continue;
        int position = failure.op.empty() ? index : sameOpBefore;
        // FailCallsFrom("CopyFileA", 1, e) fails the second CopyFileA and every later one;
        // FailCall fails only the call whose position equals the occurrence.
        bool hit = failure.persistent ? position >= failure.occurrence
                                      : position == failure.occurrence;
        if (hit) {
            call.failed = true;
            fake.lastError = failure.error;
        }
    }
    // Appended only after the checks, so the counts above never include the call itself.
    fake.calls.push_back(call);
    return call.failed;
}

// Zeroing the whole structure leaves every field except attributes and name at zero; snprintf cuts
// a name that is longer than cFileName.
void FillEntry(const FakeEntry& entry, LPWIN32_FIND_DATAA data)
{
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = entry.attributes;
    snprintf(data->cFileName, sizeof data->cFileName, "%s", entry.name.c_str());
}

} // namespace

// The message texts FormatMessageA looks up by ID; Reset puts these back for every test.
std::map<DWORD, std::string> DefaultSystemTexts()
{
    return {
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {18, "There are no more files.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {206, "The filename or extension is too long.\r\n"},
        {1722, "The RPC server is unavailable.\r\n"},
        {1797, "The printer driver is unknown.\r\n"},
        {3001, "The specified printer driver is currently in use.\r\n"},
    };
}

// Assigning a fresh FakePlatform clears the calls, failures and counters. The map of system texts
// starts empty, so it has to be filled again, and the search table is cleared on its own because
// it is not part of FakePlatform.
void FakePlatform::Reset()
{
    *this = FakePlatform();
    systemTexts = DefaultSystemTexts();
    openSearchTable.clear();
}

// Returns copies, so a test can hold them while more calls are recorded.
std::vector<FakeCall> FakePlatform::CallsOf(const std::string& op) const
{
    std::vector<FakeCall> found;
    for (const FakeCall& call : calls)
        if (call.op == op)
            found.push_back(call);
    return found;
}

// Keeps the order of the calls; with the default empty set, every call's name is returned.
std::vector<std::string> FakePlatform::Ops(const std::set<std::string>& leaveOut) const
{
    std::vector<std::string> ops;
    for (const FakeCall& call : calls)
        if (!leaveOut.count(call.op))
            ops.push_back(call.op);
    return ops;
}

// CallsOf hands only MessageBoxA calls to Text(), so the throw in Argument cannot be reached from
// here.
std::vector<std::string> FakePlatform::BoxTexts() const
{
    std::vector<std::string> texts;
    for (const FakeCall& call : CallsOf("MessageBoxA"))
        texts.push_back(call.Text());
    return texts;
}

std::vector<std::string> FakePlatform::EventTexts() const
{
    std::vector<std::string> texts;
    for (const FakeCall& call : CallsOf("ReportEventA"))
        texts.push_back(call.EventText());
    return texts;
}

// FindClose calls are counted even when the handle is unknown, so a double close shows up here
// although openSearches is back to 0; two searches opened and three closes give "2 search(es)
// opened, FindClose called 3 time(s); ".
std::string FakePlatform::LeftOpen() const
{
    std::string left;
    if (openSearches != 0)
        left += std::to_string(openSearches) + " search(es) open; ";
    size_t closes = CallsOf("FindClose").size();
    if (closes != (size_t)searchesOpened)
        left += std::to_string(searchesOpened) + " search(es) opened, FindClose called " +
                std::to_string(closes) + " time(s); ";
    if (liveBlocks != 0)
        left += std::to_string(liveBlocks) + " heap block(s) not freed; ";
    if (liveHandles != 0)
        left += std::to_string(liveHandles) + " handle(s) not closed; ";
    if (liveEventSources != 0)
        left += std::to_string(liveEventSources) + " event source(s) not deregistered; ";
    if (liveDescriptors != 0)
        left += std::to_string(liveDescriptors) + " security descriptor(s) not freed; ";
    return left;
}

// ---- the recorded calls' arguments by name ---------------------------------------------------

const std::string& FakeCall::Argument(
    const char* name, std::initializer_list<std::pair<const char*, size_t>> places) const
{
    // The first entry whose op matches gives the index; args.at throws std::out_of_range if the
    // call has fewer arguments than that.
    for (const auto& place : places)
        if (op == place.first)
            return args.at(place.second);
    // Reached when the call is of a kind this accessor does not cover; the test then fails instead
    // of comparing some unrelated argument.
    throw std::logic_error(std::string(name) + "() asked of a " + op + " call");
}

const std::string& FakeCall::Text() const { return Argument("Text", {{"MessageBoxA", 0}}); }
const std::string& FakeCall::Caption() const { return Argument("Caption", {{"MessageBoxA", 1}}); }
const std::string& FakeCall::Style() const { return Argument("Style", {{"MessageBoxA", 2}}); }
const std::string& FakeCall::Server() const
{
    return Argument("Server", {{"AddPrinterDriverA", 0}, {"DeletePrinterDriverA", 0}});
}
const std::string& FakeCall::Environment() const
{
    return Argument("Environment", {{"AddPrinterDriverA", 4}, {"DeletePrinterDriverA", 1}});
}
const std::string& FakeCall::DriverName() const
{
    return Argument("DriverName", {{"AddPrinterDriverA", 3}, {"DeletePrinterDriverA", 2}});
}
const std::string& FakeCall::Source() const { return Argument("Source", {{"CopyFileA", 0}}); }
const std::string& FakeCall::Destination() const
{
    return Argument("Destination", {{"CopyFileA", 1}});
}
const std::string& FakeCall::Attributes() const
{
    return Argument("Attributes", {{"SetFileAttributesA", 1}});
}
const std::string& FakeCall::Pattern() const
{
    return Argument("Pattern", {{"FindFirstFileA", 0}});
}
const std::string& FakeCall::Bytes() const { return Argument("Bytes", {{"HeapAlloc", 2}}); }
const std::string& FakeCall::EventType() const
{
    return Argument("EventType", {{"ReportEventA", 0}});
}
const std::string& FakeCall::EventCategory() const
{
    return Argument("EventCategory", {{"ReportEventA", 1}});
}
const std::string& FakeCall::EventId() const { return Argument("EventId", {{"ReportEventA", 2}}); }
const std::string& FakeCall::EventText() const
{
    return Argument("EventText", {{"ReportEventA", 3}});
}
const std::string& FakeCall::EventHow() const { return Argument("EventHow", {{"ReportEventA", 4}}); }

// ---- errors ----------------------------------------------------------------------------------

DWORD GetLastError(void)
{
    // Recorded so a test can see when the code reads the error; a failure scripted for
    // GetLastError sets lastError before that value is returned.
    Record("GetLastError", {});
    return fake.lastError;
}

void SetLastError(DWORD code)
{
    // Not recorded, unlike most of the fake's functions.
    fake.lastError = code;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments)
{
    bool fail = Record("FormatMessageA", {Hex(flags), std::to_string(messageId),
                                          std::to_string(languageId), std::to_string(size),
                                          source ? "source" : "(null)",
                                          arguments ? "arguments" : "(null)"});
    if (fail)
        return 0;
    // Only messageId selects the text; flags, source and language are just recorded.
    auto text = fake.systemTexts.find(messageId);
    // The text needs one more byte for its terminator: a 44-character text needs size of at least
    // 45. A message ID with no text sets 317.
    if (text == fake.systemTexts.end() || text->second.size() + 1 > size) {
        fake.lastError = text == fake.systemTexts.end() ? 317 : ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    memcpy(buffer, text->second.c_str(), text->second.size() + 1);
    // Like the real call, it returns the length without the terminator.
    return (DWORD)text->second.size();
}

// ---- the program ------------------------------------------------------------------------------

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    if (Record("GetModuleFileNameA", {module ? "module" : "(null)", std::to_string(size)}))
        return 0;
    const std::string& path = fake.modulePath;
    // With a 24-character path and size 10, nine characters and a NUL are copied, and the function
    // returns 10.
    if (path.size() + 1 > size) {
        // Cut to size - 1 characters, as Windows does, and say the buffer was too small.
        memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        fake.lastError = ERROR_INSUFFICIENT_BUFFER;
        return size;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

LPSTR GetCommandLineA(void)
{
    // Points into fake.commandLine itself, so it stays valid only while that string is left
    // unchanged.
    return &fake.commandLine[0];
}

BOOL IsDBCSLeadByte(BYTE byte)
{
    // An empty set makes every byte a single-byte character.
    return fake.leadBytes.count(byte) ? TRUE : FALSE;
}

// ---- heap -------------------------------------------------------------------------------------

HANDLE GetProcessHeap(void)
{
    // Not recorded and cannot be made to fail.
    return &fakeHeapTag;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    if (Record("HeapAlloc", {heap == &fakeHeapTag ? "process heap" : "other heap",
                             Hex(flags), std::to_string(bytes)}))
        return NULL;
    fake.liveBlocks++;
    // A zero-byte request still gets a distinct block of one byte, so it can be counted and freed
    // like any other.
    return malloc(bytes ? bytes : 1);
}

BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    bool fail = Record("HeapFree", {heap == &fakeHeapTag ? "process heap" : "other heap",
                                    Hex(flags), block ? "block" : "(null)"});
    // A null block leaves liveBlocks alone.
    if (block) {
        fake.liveBlocks--;
        free(block); // freed even when the script says the call fails: the test is not a leak
    }
    return fail ? FALSE : TRUE;
}

// ---- files ------------------------------------------------------------------------------------

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (Record("FindFirstFileA", {Text(pattern)}))
        return INVALID_HANDLE_VALUE;
    // Looked up by the exact pattern text; a null pattern looks up "(null)".
    auto listing = fake.listings.find(Text(pattern));
    // A pattern listed with no entries fails the same way as an unlisted one.
    if (listing == fake.listings.end() || listing->second.empty()) {
        fake.lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_unique<FakeSearch>();
    search->entries = listing->second;
    FillEntry(search->entries[0], data);
    search->next = 1;
    // The handle is the address of the FakeSearch owned by the table, so it is distinct for each
    // open search and goes away on FindClose.
    HANDLE handle = search.get();
    openSearchTable[handle] = std::move(search);
    fake.openSearches++;
    fake.searchesOpened++;
    return handle;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data)
{
    // Recorded before the handle is checked: an unknown handle ends with ERROR_INVALID_HANDLE even
    // when the script fails this call, and a scripted failure on a valid handle consumes no entry.
    bool fail = Record("FindNextFileA", {});
    auto search = openSearchTable.find(handle);
    if (search == openSearchTable.end()) {
        fake.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (fail)
        return FALSE;
    FakeSearch& s = *search->second;
    // Running out sets ERROR_NO_MORE_FILES, the error the search loops end on.
    if (s.next >= s.entries.size()) {
        fake.lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    FillEntry(s.entries[s.next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    // A scripted failure changes only the return value; the search is still removed and
    // openSearches still drops.
    bool fail = Record("FindClose", {});
    auto search = openSearchTable.find(handle);
    if (search == openSearchTable.end()) {
        fake.lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    openSearchTable.erase(search);
    fake.openSearches--;
    return fail ? FALSE : TRUE;
}

BOOL CopyFileA(LPCSTR source, LPCSTR destination, BOOL failIfExists)
{
    // Touches no file: the result comes only from the script, and an unscripted copy succeeds.
    return Record("CopyFileA", {Text(source), Text(destination), std::to_string(failIfExists)})
               ? FALSE
               : TRUE;
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes)
{
    return Record("SetFileAttributesA", {Text(path), Hex(attributes)}) ? FALSE : TRUE;
}

// ---- boxes ------------------------------------------------------------------------------------

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    if (Record("MessageBoxA", {Text(text), Text(caption), Hex(style), owner ? "owner" : "(null)"}))
        return 0;
    // One answer is taken per box actually shown; a box that the script fails takes none.
    if (fake.answers.empty())
        return IDOK;
    int answer = fake.answers.front();
    fake.answers.pop_front();
    return answer;
}

// ---- window station and event log --------------------------------------------------------------

static int fakeStationTag;
static int fakeEventLogTag;
static int fakeMutexTag;

HWINSTA GetProcessWindowStation(void)
{
    // Not a handle of any kind: GetUserObjectInformationA only compares against this address.
    return Record("GetProcessWindowStation", {}) ? NULL : &fakeStationTag;
}

BOOL GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length, LPDWORD needed)
{
    if (Record("GetUserObjectInformationA",
                {object == &fakeStationTag ? "station" : "other", std::to_string(index),
                 std::to_string(length)}))
        return FALSE;
    // The needed size is written before the parameters are checked, so even a rejected call
    // reports it, but a scripted failure does not.
    if (needed)
        *needed = sizeof(USEROBJECTFLAGS);
    if (object != &fakeStationTag || index != UOI_FLAGS || length < sizeof(USEROBJECTFLAGS)) {
        fake.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Only dwFlags comes from the script; the inherit and reserved fields are always FALSE.
    USEROBJECTFLAGS flags = {FALSE, FALSE, fake.visible ? (DWORD)WSF_VISIBLE : 0};
    memcpy(info, &flags, sizeof flags);
    return TRUE;
}

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source)
{
    if (Record("RegisterEventSourceA", {Text(server), Text(source)}))
        return NULL;
    fake.liveEventSources++;
    return &fakeEventLogTag;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD stringCount, DWORD dataSize, LPCSTR* strings, LPVOID data)
{
    // Layout: type, category and ID at 0 to 2, then the strings from index 3. Padding to five
    // makes EventText and EventHow exist with fewer strings: one string gives args[3] as that
    // string and args[4] as "(none)". A third string pushes the later fields back.
    std::vector<std::string> args = {Hex(type), std::to_string(category), Hex(eventId)};
    for (WORD i = 0; i < stringCount; i++)
        args.push_back(Text(strings[i]));
    while (args.size() < 5)
        args.push_back("(none)");
    args.push_back(eventLog == &fakeEventLogTag ? "source" : "other");
    args.push_back(user ? "user" : "(null)");
    args.push_back(std::to_string(dataSize) + (data ? " data" : " (null)"));
    // All the arguments are built before recording, so even a failing report keeps its texts for
    // EventTexts.
    return Record("ReportEventA", args) ? FALSE : TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    bool fail = Record("DeregisterEventSource", {});
    // The count drops only for the fake's own handle, even when the script fails the call.
    if (eventLog == &fakeEventLogTag)
        fake.liveEventSources--;
    return fail ? FALSE : TRUE;
}

// ---- the run's lock ---------------------------------------------------------------------------

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size)
{
    (void)size;
    // The size is not filled in; the descriptor is a one-byte placeholder meant to be handed to
    // LocalFree.
    if (Record("ConvertStringSecurityDescriptorToSecurityDescriptorA",
               {Text(text), std::to_string(revision)}))
        return FALSE;
    *descriptor = malloc(1);
    fake.liveDescriptors++;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL block)
{
    // Always returns NULL whatever the script says. Each non-null block counts as a descriptor
    // given back.
    Record("LocalFree", {block ? "block" : "(null)"});
    if (block) {
        fake.liveDescriptors--;
        free(block);
    }
    return NULL;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name)
{
    // Records only whether attributes and a descriptor were given, not what the descriptor
    // contains.
    std::string access = attributes == NULL                         ? "(null)"
                         : attributes->lpSecurityDescriptor == NULL ? "no descriptor"
                                                                    : "descriptor";
    if (Record("CreateMutexA", {access, std::to_string(initialOwner), Text(name)}))
        return NULL;
    fake.liveHandles++;
    return &fakeMutexTag;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    if (Record("WaitForSingleObject",
               {object == &fakeMutexTag ? "mutex" : "other", std::to_string(milliseconds)}))
        return WAIT_FAILED;
    // Lets a test make the lock look abandoned or timed out without a scripted failure.
    return fake.waitResult;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    return Record("ReleaseMutex", {mutex == &fakeMutexTag ? "mutex" : "other"}) ? FALSE : TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    bool fail = Record("CloseHandle", {object == &fakeMutexTag ? "mutex" : "other"});
    // Only the fake mutex lowers liveHandles; any other handle is recorded as "other".
    if (object == &fakeMutexTag)
        fake.liveHandles--; // closed even when the script says the call fails
    return fail ? FALSE : TRUE;
}

// ---- spooler ----------------------------------------------------------------------------------

BOOL GetPrinterDriverDirectoryA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer,
                                DWORD size, LPDWORD needed)
{
    if (Record("GetPrinterDriverDirectoryA",
               {Text(server), Text(environment), std::to_string(level), std::to_string(size)}))
        return FALSE;
    // The terminator is included and the needed size is set before the size check, so a query with
    // size 0 learns it: the default directory of 37 characters needs 38 bytes.
    DWORD bytes = (DWORD)fake.driverDirectory.size() + 1;
    *needed = bytes;
    if (bytes > size) {
        fake.lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    memcpy(buffer, fake.driverDirectory.c_str(), bytes);
    return TRUE;
}

BOOL EnumPrinterDriversA(LPSTR server, LPSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                         LPDWORD needed, LPDWORD returned)
{
    bool fail = Record("EnumPrinterDriversA", {Text(server), Text(environment),
                                               std::to_string(level), buffer ? "buffer" : "(null)",
                                               std::to_string(size)});
    if (fail)
        return FALSE;
    // The layout Windows uses: the array first, then the names it points at.
    DWORD bytes = (DWORD)(fake.drivers.size() * sizeof(DRIVER_INFO_1A));
    for (const FakeDriver& driver : fake.drivers)
        bytes += (DWORD)driver.name.size() + 1;
    if (fake.drivers.empty())
        bytes = 0;
    *needed = fake.sizeQueryOverride >= 0 && buffer == NULL ? (DWORD)fake.sizeQueryOverride : bytes;
    *returned = 0;
    // A null buffer always fails, even with no drivers; a real buffer with no drivers succeeds
    // with none returned.
    if (buffer == NULL || size < bytes) {
        fake.lastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    DRIVER_INFO_1A* infos = (DRIVER_INFO_1A*)buffer;
    // The names begin right after the array, and each pName points into the caller's buffer.
    char* names = (char*)(infos + fake.drivers.size());
    for (size_t i = 0; i < fake.drivers.size(); i++) {
        infos[i].pName = names;
        memcpy(names, fake.drivers[i].name.c_str(), fake.drivers[i].name.size() + 1);
        names += fake.drivers[i].name.size() + 1;
    }
    *returned = (DWORD)fake.drivers.size();
    return TRUE;
}

BOOL AddPrinterDriverA(LPSTR server, DWORD level, LPBYTE info)
{
    // The info is read as DRIVER_INFO_2A whatever level is passed; its fields are copied to
    // strings first so that even a failing call records them.
    const DRIVER_INFO_2A* d = (const DRIVER_INFO_2A*)info;
    FakeDriver driver;
    driver.version = d->cVersion;
    driver.name = Text(d->pName);
    driver.environment = Text(d->pEnvironment);
    driver.driverPath = Text(d->pDriverPath);
    driver.dataFile = Text(d->pDataFile);
    driver.configFile = Text(d->pConfigFile);
    if (Record("AddPrinterDriverA", {Text(server), std::to_string(level),
                                     std::to_string(driver.version), driver.name,
                                     driver.environment, driver.driverPath, driver.dataFile,
                                     driver.configFile}))
        return FALSE;
    // A driver with the same name is replaced in place and keeps its position; its environment is
    // not compared.
    for (FakeDriver& existing : fake.drivers) {
        if (existing.name == driver.name) {
            existing = driver;
            return TRUE;
        }
    }
    fake.drivers.push_back(driver);
    return TRUE;
}

BOOL DeletePrinterDriverA(LPSTR server, LPSTR environment, LPSTR driverName)
{
    if (Record("DeletePrinterDriverA", {Text(server), Text(environment), Text(driverName)}))
        return FALSE;
    // Checked before existence, so a busy name that is not installed still gets the in-use error.
    if (fake.busyDrivers.count(Text(driverName))) {
        fake.lastError = ERROR_PRINTER_DRIVER_IN_USE;
        return FALSE;
    }
    // Matched by name alone; server and environment play no part.
    for (auto it = fake.drivers.begin(); it != fake.drivers.end(); ++it) {
        if (it->name == Text(driverName)) {
            fake.drivers.erase(it);
            return TRUE;
        }
    }
    fake.lastError = ERROR_UNKNOWN_PRINTER_DRIVER;
    return FALSE;
}
