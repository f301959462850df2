#pragma once

namespace plimsy {

// Whether a compositing manager blends our windows with what lies behind them, so that transparent
// pixels show through. On X11 that is whoever owns the screen's "_NET_WM_CM_S<n>" selection; without one
// the server shows a translucent window's transparent pixels as black. Wayland always composites, and so
// does any platform without an X connection. Asked anew on every call (one short round trip), since a
// compositor may start or stop while we run.
bool isScreenComposited();

} // namespace plimsy
