#pragma once

// Counts the presses of one key that the X server generates, its own auto-repeats
// included, whichever client they go to: a client of its own on the RECORD extension,
// which sees the keyboard's events before any grab or focus decides where they go. (The
// input extension's raw events leave repeats out.) Used to show that a held key really
// repeated, so a test of what a program makes of repeats has repeats to test with.

#include <xcb/record.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>

class KeyPressRecorder {
public:
    // Recording from construction until `stop` or destruction; `ok` says whether it runs.
    explicit KeyPressRecorder(uint8_t keycode) : keycode_(keycode)
    {
        control_ = xcb_connect(nullptr, nullptr);
        data_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(control_) || xcb_connection_has_error(data_))
            return;
        if (auto* version = xcb_record_query_version_reply(control_, xcb_record_query_version(control_, 1, 13), nullptr))
            free(version);
        else
            return;
        context_ = xcb_generate_id(control_);
        xcb_record_range_t range{};
        range.device_events.first = XCB_KEY_PRESS;
        range.device_events.last = XCB_KEY_RELEASE;
        const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
        if (xcb_generic_error_t* error =
                xcb_request_check(control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &everyone, &range))) {
            free(error);
            return;
        }
        const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data_, context_);
        xcb_flush(data_);
        // The server answers the enabling request with the start, then one reply per
        // batch of events, until the context is disabled.
        reader_ = std::thread([this, cookie] {
            while (auto* reply = xcb_record_enable_context_reply(data_, cookie, nullptr)) {
                const bool end = reply->category == endOfData;
                if (reply->category == fromServer) {
                    const uint8_t* event = xcb_record_enable_context_data(reply);
                    const int length = xcb_record_enable_context_data_length(reply);
                    for (int at = 0; at + 32 <= length; at += 32)
                        if ((event[at] & 0x7f) == XCB_KEY_PRESS && event[at + 1] == keycode_)
                            ++presses_;
                }
                free(reply);
                if (end)
                    break;
            }
        });
        // Recording once the server has answered a later request on the control connection.
        free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
        ok_ = true;
    }

    ~KeyPressRecorder()
    {
        stop();
        xcb_disconnect(data_);
        xcb_disconnect(control_);
    }

    bool ok() const { return ok_; }

    // Ends the recording; the count stays.
    void stop()
    {
        if (!reader_.joinable())
            return;
        free(xcb_request_check(control_, xcb_record_disable_context_checked(control_, context_)));
        reader_.join();
        xcb_record_free_context(control_, context_);
        xcb_flush(control_);
    }

    int presses() const { return presses_; }

private:
    // The categories of the enabling request's replies.
    static constexpr uint8_t fromServer = 0, endOfData = 5;

    uint8_t keycode_;
    xcb_connection_t* control_ = nullptr;
    xcb_connection_t* data_ = nullptr;
    xcb_record_context_t context_ = 0;
    std::thread reader_;
    std::atomic<int> presses_{0};
    bool ok_ = false;
};
