#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>

namespace plimsy::test {

inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The work area (x, y, width, height in screen pixels) a window manager announces for its panels, with the hint that
// it does; none when `area` is null.
inline void announceWorkArea(xcb_connection_t *connection, const uint32_t *area)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    const xcb_atom_t workArea = internAtom(connection, "_NET_WORKAREA");
    if (!area) {
        xcb_delete_property(connection, root, workArea);
        xcb_delete_property(connection, root, supported);
    } else {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, supported, XCB_ATOM_ATOM, 32, 1, &workArea);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, workArea, XCB_ATOM_CARDINAL, 32, 4, area);
    }
    xcb_flush(connection);
}

// Another X client's grab of Super+Shift+K on the root window; false when someone holds it already.
inline bool grabSuperShiftK(xcb_connection_t *other)
{
    constexpr xcb_keysym_t KeysymK = 0x6b;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, KeysymK);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_generic_error_t *error = xcb_request_check(
        other,
        xcb_grab_key_checked(
            other, 1, root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return code != 0 && error == nullptr;
}

} // namespace plimsy::test
