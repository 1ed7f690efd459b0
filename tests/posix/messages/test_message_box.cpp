// The stand-in's message boxes, answered from WINSHIM_ANSWERS and logged to WINSHIM_BOXLOG.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(MessageBoxTest, AnswersInOrderAndLogsEveryBox)
{
    TempFolder folder;
    std::string log = folder.path() + "boxes.log";
    setenv("WINSHIM_BOXLOG", log.c_str(), 1);
    // Answers are taken one per shown box, in order; the rows below show that letter case and
    // surrounding blanks are ignored, and that none or an unknown word gives 0.
    setenv("WINSHIM_ANSWERS", "ok, CANCEL,none,cancel,bogus,ok", 1);

    EXPECT_EQ(MessageBoxA(NULL, "first\r\nline", "Title", 0x1021), IDOK);
    EXPECT_EQ(MessageBoxA(NULL, "second", "Title", 0x1021), IDCANCEL);
    EXPECT_EQ(MessageBoxA(NULL, "third", "Title", 0x1021), 0);
    EXPECT_EQ(MessageBoxA(NULL, "a\\b\tc", NULL, 0x1010), IDOK); // Escape on OK alone is OK
    EXPECT_EQ(MessageBoxA(NULL, "unknown word", "Title", 0x1040), 0);
    // Style 0x0004 is refused before any answer is taken, so the next answer, ok, goes to the
    // sixth box.
    EXPECT_EQ(MessageBoxA(NULL, "yes/no", "Title", 0x0004), 0); // refused, takes no answer
    EXPECT_EQ(MessageBoxA(NULL, "sixth", "Title", 0x1040), IDOK);
    EXPECT_EQ(MessageBoxA(NULL, "past the end", "Title", 0x1040), 0);

    unsetenv("WINSHIM_BOXLOG");
    unsetenv("WINSHIM_ANSWERS");
    // Every box is logged, answered or not: the style as 0x and four hex digits, the caption
    // (Error when it is NULL), then the text with CR, LF, tab and backslash escaped.
    EXPECT_EQ(TempFolder::Read(log), "0x1021\tTitle\tfirst\\r\\nline\n"
                                     "0x1021\tTitle\tsecond\n"
                                     "0x1021\tTitle\tthird\n"
                                     "0x1010\tError\ta\\\\b\\tc\n"
                                     "0x1040\tTitle\tunknown word\n"
                                     "0x0004\tTitle\tyes/no\n"
                                     "0x1040\tTitle\tsixth\n"
                                     "0x1040\tTitle\tpast the end\n");
}

} // namespace
