#pragma once

namespace plimsy {

// Screen readers are told what a top-level window is: a plain widget made a window reads as a filler
// otherwise, not a frame or a dialog. Installs once for the process; call after the application object
// exists.
void installWindowAccessibility();

} // namespace plimsy
