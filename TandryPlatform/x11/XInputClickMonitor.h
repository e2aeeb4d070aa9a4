#pragma once

#include "views/GlobalClickMonitor.h"

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// Raw button presses from the X Input extension (2.2), selected on the root window over a
// connection of its own: raw events reach every client that asks, whoever holds a grab,
// so presses in other programs, on the desktop and inside open menus are all seen.
class XInputClickMonitor final : public GlobalClickMonitor {
public:
    XInputClickMonitor();
    ~XInputClickMonitor() override;

    bool start(std::function<void()> onPress) override;
    void stop() override;
    bool isRunning() const override { return running_; }

private:
    bool connect();
    void select(bool on);
    void readEvents();

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    uint8_t opcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onPress_;
    bool running_ = false;
};
