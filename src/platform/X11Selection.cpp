/*
 * Two blocking round trips to the X server through XCB: each sends its request, waits for the
 * reply with errors discarded, copies out the one field it needs, and frees the reply.
 */
#include "platform/X11Selection.h"

#include <cstdlib>
#include <cstring>

namespace plimsy {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // XCB mallocs the reply for the caller to free; a null reply, when the server gives none,
    // passes through free harmlessly.
    std::free(reply);
    return atom;
}

xcb_window_t selectionOwner(xcb_connection_t *connection, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

} // namespace plimsy
