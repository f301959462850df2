#pragma once

#include "menu/WindowController.h"

#include <memory>

namespace plimsy::test {

// A window that counts how often it was made and shown.
struct WindowLog
{
    int made = 0;
    int shown = 0;

    WindowFactory factory()
    {
        return [this] {
            ++made;
            return std::make_unique<CountingWindow>(*this);
        };
    }

    struct CountingWindow final : WindowController
    {
        explicit CountingWindow(WindowLog &log)
            : log(log)
        {
        }
        void showWindow() override { ++log.shown; }
        WindowLog &log;
    };
};

} // namespace plimsy::test
