// The checker's own MessageBoxA. The program's core reports a PPD it cannot read through a box;
// linked into folvane-check, this definition takes the place of the stand-in's terminal box, so
// the text the setup would show becomes the file's problem and nothing reaches the terminal. Its
// window station is always one where boxes are seen, so the core never logs one as an event.
#ifndef FOLVANE_TOOLS_CHECK_CAPTURED_BOX_H
#define FOLVANE_TOOLS_CHECK_CAPTURED_BOX_H

#include <string>

// Forgets the boxes shown so far; call it before the core call whose boxes are wanted.
void ForgetBoxes();

// True when a box was shown since ForgetBoxes; text receives the last one's text.
bool LastBoxText(std::string& text);

#endif
