// The run's verdict as data, for scripts and fleet tools that cannot read boxes: with
// WINSHIM_REPORT=FILE, folvane-setup writes one JSON document for the run (its keys and the
// outcome rules: platform/posix/README.md, "The run report").
//
// A missing report means a failure to every reader, so the run removes an earlier FILE before it
// shows anything (and does not go on when it cannot), and puts the new one in place whole only
// when WinMain has returned (a temporary file in FILE's folder, flushed to disk, renamed over
// FILE): a run killed on the way leaves none, and a reader never sees half of one. It records what the winspool functions and the
// boxes did; it changes nothing they do.
#ifndef FOLVANE_PLATFORM_POSIX_REPORT_RUN_REPORT_H
#define FOLVANE_PLATFORM_POSIX_REPORT_RUN_REPORT_H

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/support/trace.h"

// Starts recording when WINSHIM_REPORT is set, and removes the earlier report, and the
// temporary reports of that name older than an hour that runs killed on the way left in its
// folder. Nothing is recorded before, so the tools over the stand-in (spoolctl) keep nothing.
// False, with the cause on stderr, when an earlier report is there and cannot be removed: the
// run must then not go on, since the old verdict would be read as its own.
bool StartRunReport();

// A box shown or attempted: its style, caption and text (the program's ANSI bytes), the button
// it returned (IDOK, IDCANCEL, 0 when none could be shown) and the causes the stand-in wrote
// under it.
void NoteBox(UINT style, const char* caption, const char* text, int button,
             const std::vector<TracedCause>& causes);

// A box the program answered itself, unseen, and logged as an event instead (its ID the box's
// style, its category the answer): listed among the boxes, as not shown, with the event's source
// in place of a caption.
void NoteUnseenBox(UINT style, const char* source, const char* text, int button,
                   const std::vector<TracedCause>& causes);

// A deletion of a driver (ANSI name): ERROR_SUCCESS when it was removed, else the code of the
// refusal (it stays on the spooler).
void NoteDeletion(const char* name, DWORD result);

// A driver registered, with the paths of its three files as the program gave them.
void NoteRegistration(const char* name, const char* driverPath, const char* dataFile,
                      const char* configFile);

// A registration refused: the program stops at it, so it names the driver a failure was about.
void NoteRefusedRegistration(const char* name);

// The spooler the run used, as WINSHIM_SPOOLER names it, and its server as given ("" for none):
// told by the spooler's code (spooler_backend.h), which alone reads those settings.
void NoteSpooler(const std::string& spooler, const std::string& server);

// A driver the run deleted, then registered again from what the server held before, because the
// run failed (ANSI name).
void NoteRestored(const std::string& name);

// A driver the run deleted and could not register again after it failed: the code, and the
// cause in the trace's words.
void NoteLost(const std::string& name, DWORD code, const std::string& cause);

// The run was ended by a signal (SIGTERM, SIGINT, SIGHUP): a failure with no box.
void NoteEndingSignal(const char* signalName);

// The document for what was recorded so far, with its line end.
std::string RunReportDocument();

// Writes the document to WINSHIM_REPORT (when StartRunReport began recording) whole, or says on
// stderr, in one line, why it could not and leaves no file of its own behind.
void FinishRunReport();

// Puts text at path whole: a temporary file beside it, flushed to disk, renamed over path.
// 0, or the errno of the step that failed, with the temporary file removed.
int ReplaceFileWhole(const std::string& path, const std::string& text);

// Forgets what was recorded and stops recording, for tests.
void ResetRunReport();

#endif
