#pragma once

#include <xcb/xcb.h>

namespace plimsy {

// The atom of `name` on the server; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name);

// The window that owns the selection now; XCB_WINDOW_NONE when none does.
xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection);

} // namespace plimsy
