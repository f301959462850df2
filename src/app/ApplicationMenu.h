#pragma once

#include <memory>

class QMenu;

namespace plimsy {

class StatusMenuController;

// The application's main menus, built in code. They are never shown: a Linux desktop has no menu bar for
// an application without a main window (and a menu bar widget would load every image format plugin to
// draw its overflow button).
class ApplicationMenu
{
public:
    explicit ApplicationMenu(StatusMenuController *target);

    // The early menu, installed while the status menu sets itself up: About…, Preferences… and Quit,
    // sent to the target.
    std::unique_ptr<QMenu> build() const;

    // The final menu: "Quit Plimsy" on Ctrl+Q, and an Edit menu whose items act on the focused text
    // field. The Edit keys are the fields' own, so the menu takes none application-wide.
    static std::unique_ptr<QMenu> buildMainMenu();

private:
    StatusMenuController *m_target;
};

} // namespace plimsy
