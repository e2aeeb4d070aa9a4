#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class OverlayView;
class QScreen;
class QTimer;
class SelectionOverlay;

// One display's part of the picker: a frameless, translucent window covering the display
// exactly. The window manager does not manage it (override-redirect), so it sits above
// every window including panels and shows on every workspace. Unlike the program's other
// floating windows it takes the keyboard, for Escape; the hot key, which the grab keeps
// from the root window, is read from the press this window receives by the hot key
// grabber. Made and owned by SelectionOverlay.
class OverlayWindow final : public QWidget {
    Q_OBJECT
public:
    // `backdrop`: painted under the view when there is no compositing manager; null leaves
    // the window clear.
    OverlayWindow(QScreen* screen, SelectionOverlay* overlay, const QPixmap& backdrop);
    ~OverlayWindow() override;

    OverlayView* view() const { return view_; }
    // The display this window was made for; its geometry is the window's.
    QScreen* targetScreen() const { return screen_; }

    // Shows the window above everything else.
    void orderFront();
    // Takes focus, the keyboard and the pointer. The server refuses grabs while another
    // program holds one (an open menu, say) or before the window is mapped, so refused
    // grabs are tried again for a while.
    void makeKey();
    bool hasGrabs() const { return grabbed_; }
    // Lets go of the keyboard and the pointer and hides the window.
    void orderOut();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool tryGrab();

    QPointer<QScreen> screen_;
    QPixmap backdrop_;
    OverlayView* view_;
    QTimer* grabRetry_;
    int grabAttempts_ = 0;
    bool grabbed_ = false;
};
