// errno mapping and the system texts.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/posix/support/errors.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

namespace {

// folderExists decides whether the path's folder is there, which splits ENOENT between two codes;
// code is the last error expected.
struct ErrnoCase : NamedRow {
    int error;
    bool folderExists;
    DWORD code;
};

class ErrnoMapTest : public testing::TestWithParam<ErrnoCase> {};

// What a caller of the API sees when a C library call fails with the errno on a path: the last
// error the function leaves, and the text FormatMessageA gives for it, which the program shows
// in its box. A path in a folder that is there, or in one that is not.
TEST_P(ErrnoMapTest, TheCallerGetsTheWindowsCodeAndItsText)
{
    TempFolder folder;
    // The folder "gone/" is never created, so in that case the file's parent is missing.
    std::string path = folder.path() + (GetParam().folderExists ? "" : "gone/") + "file.txt";
    // Cleared first, so the code read afterwards is the one RefuseErrno left.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(RefuseErrno("Test", path, GetParam().error));
    DWORD seen = GetLastError();
    EXPECT_EQ(seen, GetParam().code) << strerror(GetParam().error);
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  NULL, seen, 0, text, sizeof text, NULL);
    // Only a non-empty text is required here; FormatMessageTest below checks the exact texts.
    EXPECT_GT(length, 0u) << "no text a box could show for " << seen;
}

// EPROTO stands for an errno with no row of its own, which maps to ERROR_INVALID_FUNCTION. EACCES,
// EPERM and EISDIR all give ERROR_ACCESS_DENIED, and ENOSPC and EDQUOT both give ERROR_DISK_FULL.
INSTANTIATE_TEST_SUITE_P(
    Errnos, ErrnoMapTest,
    testing::Values(
        ErrnoCase{"NoEntryInFolderIsFileNotFound", ENOENT, true, ERROR_FILE_NOT_FOUND},
        ErrnoCase{"NoEntryWithoutFolderIsPathNotFound", ENOENT, false, ERROR_PATH_NOT_FOUND},
        ErrnoCase{"NotADirectoryIsPathNotFound", ENOTDIR, true, ERROR_PATH_NOT_FOUND},
        ErrnoCase{"AccessIsAccessDenied", EACCES, true, ERROR_ACCESS_DENIED},
        ErrnoCase{"PermissionIsAccessDenied", EPERM, true, ERROR_ACCESS_DENIED},
        ErrnoCase{"IsADirectoryIsAccessDenied", EISDIR, true, ERROR_ACCESS_DENIED},
        ErrnoCase{"NoSpaceIsDiskFull", ENOSPC, true, ERROR_DISK_FULL},
        ErrnoCase{"QuotaIsDiskFull", EDQUOT, true, ERROR_DISK_FULL},
        ErrnoCase{"NameTooLongIsFilenameTooLong", ENAMETOOLONG, true, ERROR_FILENAME_EXCED_RANGE},
        ErrnoCase{"ReadOnlyFileSystemIsWriteProtect", EROFS, true, ERROR_WRITE_PROTECT},
        ErrnoCase{"IoIsDeviceError", EIO, true, ERROR_IO_DEVICE},
        ErrnoCase{"NoMemoryIsNotEnoughMemory", ENOMEM, true, ERROR_NOT_ENOUGH_MEMORY},
        ErrnoCase{"ExistsIsFileExists", EEXIST, true, ERROR_FILE_EXISTS},
        ErrnoCase{"BusyIsSharingViolation", EBUSY, true, ERROR_SHARING_VIOLATION},
        ErrnoCase{"AnyOtherIsInvalidFunction", EPROTO, true, ERROR_INVALID_FUNCTION}),
    RowName());

// ErrorForPath on its own: the same ENOENT gives ERROR_FILE_NOT_FOUND when the folder is there and
// ERROR_PATH_NOT_FOUND when it is not.
TEST(ErrorForPathTest, TellsMissingFileFromMissingFolder)
{
    TempFolder folder;
    EXPECT_EQ(ErrorForPath(ENOENT, folder.path() + "missing.txt"), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ErrorForPath(ENOENT, folder.path() + "gone/missing.txt"),
              (DWORD)ERROR_PATH_NOT_FOUND);
}

// size is the buffer size passed to FormatMessageA; an empty text means the call must fail and
// leave lastError.
struct TextCase : NamedRow {
    DWORD code;
    DWORD size;
    std::string text; // empty: no text stored
    DWORD lastError;  // after a failed call
};

class FormatMessageTest : public testing::TestWithParam<TextCase> {};

TEST_P(FormatMessageTest, StoresTheSystemTextWithLineEnd)
{
    char buffer[256];
    // Filled with 'x' rather than zeros, so a stored text only compares equal if the call wrote
    // its own NUL after it.
    memset(buffer, 'x', sizeof buffer);
    SetLastError(0);
    DWORD stored = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, NULL, GetParam().code, 0, buffer,
                                  GetParam().size, NULL);
    if (GetParam().text.empty()) {
        EXPECT_EQ(stored, 0u);
        EXPECT_EQ(GetLastError(), GetParam().lastError);
    } else {
        // The count returned leaves out the NUL.
        EXPECT_EQ(stored, GetParam().text.size());
        EXPECT_EQ(std::string(buffer), GetParam().text);
    }
}

// "Access is denied.\r\n" is 19 characters, so a size of 20 holds it with its NUL and a size of 19
// fails with ERROR_INSUFFICIENT_BUFFER. A code with no text, including one with its top bit set,
// gives ERROR_MR_MID_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Codes, FormatMessageTest,
    testing::Values(
        TextCase{"FileNotFound", ERROR_FILE_NOT_FOUND, 256,
                 "The system cannot find the file specified.\r\n", 0},
        TextCase{"AccessDenied", ERROR_ACCESS_DENIED, 256, "Access is denied.\r\n", 0},
        TextCase{"RpcServerUnavailable", RPC_S_SERVER_UNAVAILABLE, 256,
                 "The RPC server is unavailable.\r\n", 0},
        TextCase{"PrinterDriverInUse", ERROR_PRINTER_DRIVER_IN_USE, 256,
                 "The specified printer driver is currently in use.\r\n", 0},
        TextCase{"JustFitsWithItsNul", ERROR_ACCESS_DENIED, 20, "Access is denied.\r\n", 0},
        TextCase{"OneByteShort", ERROR_ACCESS_DENIED, 19, "", ERROR_INSUFFICIENT_BUFFER},
        TextCase{"UnknownCode", 1234567, 256, "", ERROR_MR_MID_NOT_FOUND},
        TextCase{"TopBitSet", 0xC0000005, 256, "", ERROR_MR_MID_NOT_FOUND}),
    RowName());

} // namespace
