/*
 * Counts left and right raw button presses on a connection of its own and calls a handler once for
 * each. connect opens that connection on the first start, requires XInput 2.1 or later, and wires
 * a QSocketNotifier on its descriptor to readEvents. After that, start and stop only switch the
 * root window's event mask and the notifier. The connection stays open across stop and start, and
 * only the destructor closes it.
 */
#include "x11/XInputClickMonitor.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&free)>;

// X core button numbers: 1 is the left button and 3 the right. The middle button and wheel buttons
// are ignored.
constexpr uint32_t leftButton = 1;
constexpr uint32_t rightButton = 3;

} // namespace

XInputClickMonitor::XInputClickMonitor() = default;

XInputClickMonitor::~XInputClickMonitor()
{
    stop();
    // The notifier is destroyed before the connection whose descriptor it watches is closed.
    notifier_.reset();
    if (connection_)
        xcb_disconnect(connection_);
}

bool XInputClickMonitor::connect()
{
    // A repeat call reports the first attempt's outcome, because opcode_ is set only when every
    // check passed.
    if (connection_)
        return opcode_ != 0;
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_))
        return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    // 2.1 is the first version that delivers raw events during another client's grab.
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr), &free);
    if (!version || (version->major_version < 2) || (version->major_version == 2 && version->minor_version < 1))
        return false;
    opcode_ = extension->major_opcode;

    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    // The notifier is created disabled; start enables it only after stale events are drained.
    notifier_->setEnabled(false);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    return true;
}

void XInputClickMonitor::select(bool on)
{
    struct {
        xcb_input_event_mask_t header;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    xcb_input_xi_select_events(connection_, root_, 1, &mask.header);
    xcb_flush(connection_);
}

bool XInputClickMonitor::start(std::function<void()> onPress)
{
    onPress_ = std::move(onPress);
    // When already running, a second start only swaps the handler.
    if (running_)
        return true;
    if (!connect())
        return false;
    select(true);
    // Presses from before the start are not this monitor's.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(connection_))
        free(stale);
    notifier_->setEnabled(true);
    running_ = true;
    return true;
}

void XInputClickMonitor::stop()
{
    // The handler is cleared even when the monitor is not running, so an old handler is never
    // called later.
    onPress_ = nullptr;
    if (!running_)
        return;
    running_ = false;
    select(false);
    notifier_->setEnabled(false);
}

void XInputClickMonitor::readEvents()
{
    int presses = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // Raw events arrive as generic events. The top bit of response_type only marks events sent
        // through SendEvent, so it is masked off.
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (generic->extension == opcode_ && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                if (press->detail == leftButton || press->detail == rightButton)
                    ++presses;
            }
        }
        free(event);
    }
    // The handler may stop this monitor: call it through a copy, and once per press.
    for (int i = 0; i < presses && running_; ++i) {
        const auto handler = onPress_;
        if (handler)
            handler();
    }
}
