// The cause lines the stand-in writes to stderr under an error box: what the trace says about the
// failure the box reports, for an administrator who asked for no trace. The boxes themselves stay
// as Windows shows them.
//
// The failure a box reports is the last refusal the stand-in traced, when the box's text is that
// refusal's system text. A box whose text is no system text, coming right after a PPD was copied
// and before any driver was registered with it, is about that PPD: the program read it (with the
// C library, not through the stand-in) and either could not (the C library's text of the error)
// or found no name in it (the program's own "failed").
#ifndef FOLVANE_PLATFORM_POSIX_MESSAGES_REPORTED_CAUSES_H
#define FOLVANE_PLATFORM_POSIX_MESSAGES_REPORTED_CAUSES_H

#include <string>
#include <vector>

#include "platform/posix/support/trace.h"

// CopyFileA made nativePath.
void NoteCopied(const std::string& nativePath);

// AddPrinterDriverA registered a driver.
void NoteRegistered();

// The causes of the failure an error box with text reports (each written as its trace line,
// CauseLine), each also appended to the trace when it was not there yet; empty when the stand-in
// knows none. readError: errno when the box came, for a text the C library gave. Each cause is
// given once: the next box starts afresh.
std::vector<TracedCause> CausesOfReportedFailure(const std::string& text, int readError);

#endif
