// The Linux start-up of folvane-setup: what the C runtime's WinMainCRTStartup does on Windows.
// The program sees its arguments only as Windows would show them, one line cut by its own
// CutCommandLine, so "quiet" means the same on both systems. Around the run, the run report
// (WINSHIM_REPORT, run_report.h).
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/process/ending_signals.h"
#include "platform/posix/process/joined_command_line.h"
#include "platform/posix/report/run_report.h"
#include "platform/posix/spooler/spooler_backend.h"
#include "platform/posix/support/run_failure.h"
#include "platform/posix/support/native_path.h"
#include "setup/command_line.h"

int main(int argc, char** argv)
{
    // The program is handed names in its code page and gives them back so, as on Windows.
    SetNamesInCodePage(true);
    std::vector<std::string> arguments(argv, argv + argc);
    // Started with no name at all (an empty argv): name the program by its own path.
    if (arguments.empty()) {
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
        arguments.push_back(length > 0 && length < sizeof path ? path : "folvane-setup");
    }
    SetCommandLine(JoinWindowsCommandLine(arguments));
    LPSTR argumentText = (LPSTR)CutCommandLine(GetCommandLineA());
    // The earlier report goes before the first box, the new one only once the run is over. An
    // earlier one that cannot go stops the run before it changes anything; the status is the
    // program's own for every outcome, 0.
    if (!StartRunReport())
        return 0;
    TellReportTheSpooler();
    BeginRun();
    int status = WinMain(NULL, NULL, argumentText, SW_SHOWDEFAULT);
    // A signal that comes from here on ends the process as it would have: the run is over.
    StopCatchingEndingSignals();
    FinishRunReport();
    return status;
}
