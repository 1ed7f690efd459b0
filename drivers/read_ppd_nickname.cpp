// The model name of a PPD: the quoted value of its first "*NickName" line.
#include "drivers/drivers.h"

#include <errno.h>
#include <stdio.h>

#include "drivers/driver_set.h"
#include "setup/messages.h"

// One record: at most a record buffer's bytes that are neither CR nor LF, then the run of line
// ends after it. Any mix of CR, LF and CR LF, and empty lines, vanish between records; a longer
// line yields several records, each tested on its own.
typedef char RecordBuffer[256];

// The scanf formats, their widths taken from the buffers they fill and the value's from the
// keyword itself: "%255[^\r\n]%*[\r\n]" and "*NickName: \"%255[^\"]". The value is matched in
// exact case, though the keyword test below ignores it: *NICKNAME: passes that test and then
// yields no value.
typedef char FormatBuffer[64];

static void RecordFormat(FormatBuffer format)
{
    snprintf(format, sizeof(FormatBuffer), "%%%u[^\r\n]%%*[\r\n]",
             (unsigned)(sizeof(RecordBuffer) - 1));
}

static void ValueFormat(FormatBuffer format)
{
    snprintf(format, sizeof(FormatBuffer), "%s: \"%%%u[^\"]", kNickNameKeyword,
             (unsigned)(sizeof(NickNameBuffer) - 1));
}

int ReadPpdNickName(const char* path, NickNameBuffer nickName)
{
    RecordBuffer record;
    FormatBuffer recordFormat;
    FormatBuffer valueFormat;
    RecordFormat(recordFormat);
    ValueFormat(valueFormat);

    // errno is only meaningful right after a failing call: clear it first so that a stale value
    // left by some earlier call is never shown as this file's error.
    errno = 0;
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        ReportRuntimeError();
        return 0;
    }
    // The stream reads into a buffer of ours, of the usual block's size: to size one of its own,
    // the C library would first ask for the file's block size, a system call more for each PPD.
    // The file is closed before this function returns, while the buffer is still there.
    char streamBuffer[4096];
    setvbuf(file, streamBuffer, _IOFBF, sizeof streamBuffer);
    errno = 0; // a successful open may leave errno set; from here only a read error sets it

    // Line ends before the first record are passed over. What this scan found does not matter:
    // a file that ends here, or cannot be read, fails the first record's scan below, which
    // reports it.
    int skipped = fscanf(file, "%*[\r\n]");
    (void)skipped;
    for (;;) {
        if (fscanf(file, recordFormat, record) != 1) {
            // The plain end of the file sets no errno and so shows nothing.
            ReportRuntimeError();
            fclose(file);
            return 0;
        }
        if (IsNickNameLine(record))
            break;
    }

    // Only this first keyword record counts; the rest of the file is not read.
    sscanf(record, valueFormat, nickName);

    errno = 0;
    if (fclose(file) != 0) {
        ReportRuntimeError();
        return 0;
    }
    return 1;
}
