#include "x11/X11ScreenSettle.h"

#include "x11/X11Connection.h"

#include <QElapsedTimer>
#include <QTimer>

#include <xcb/damage.h>
#include <xcb/xfixes.h>

struct X11ScreenSettle::Watch {
    X11Connection x;
    xcb_damage_damage_t damage = XCB_NONE;
    uint8_t damageEvent = 0;
    QElapsedTimer sinceStart;
    QElapsedTimer sinceDrawing;
};

X11ScreenSettle::X11ScreenSettle(std::function<bool()> gone, std::function<void()> settled, QObject* parent)
    : QObject(parent)
    , gone_(std::move(gone))
    , settled_(std::move(settled))
    , timer_(new QTimer(this))
{
    auto watch = std::make_unique<Watch>();
    xcb_connection_t* c = watch->x.get();
    if (watch->x.ok()) {
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (damage && damage->present) {
            XcbReply<xcb_xfixes_query_version_reply_t>(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            XcbReply<xcb_damage_query_version_reply_t>(
                xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
            watch->damageEvent = damage->first_event;
            watch->damage = xcb_generate_id(c);
            // Drawing into any window counts: the root with everything on it.
            xcb_damage_create(c, watch->damage, watch->x.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(c);
            watch_ = std::move(watch);
        }
    }
    if (watch_) {
        watch_->sinceStart.start();
        watch_->sinceDrawing.start();
    }
    timer_->setInterval(10);
    connect(timer_, &QTimer::timeout, this, &X11ScreenSettle::check);
    timer_->start();
}

X11ScreenSettle::~X11ScreenSettle()
{
    if (watch_ && watch_->damage != XCB_NONE) {
        xcb_damage_destroy(watch_->x.get(), watch_->damage);
        xcb_flush(watch_->x.get());
    }
}

void X11ScreenSettle::check()
{
    if (!watch_) {
        done();
        return;
    }
    xcb_connection_t* c = watch_->x.get();
    bool drawn = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == watch_->damageEvent + XCB_DAMAGE_NOTIFY)
            drawn = true;
        free(event);
    }
    if (drawn) // take what was drawn, so the next drawing is reported again
        xcb_damage_subtract(c, watch_->damage, XCB_NONE, XCB_NONE);
    xcb_flush(c);
    if (drawn || (gone_ && !gone_()))
        watch_->sinceDrawing.restart();
    if (xcb_connection_has_error(c) || watch_->sinceDrawing.elapsed() >= quietMs || watch_->sinceStart.elapsed() >= limitMs)
        done();
}

void X11ScreenSettle::done()
{
    timer_->stop();
    if (auto settled = std::exchange(settled_, nullptr))
        settled();
}
