#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <memory>

class DesktopServices;
class GlassWindow;
class GlobalClickMonitor;
class PanelScroller;
class QScreen;
class PanelView;
class PreferencesStore;
class RecorderController;

// The program's item in the system tray. Its icon and tool tip follow the recorder's
// phase; a left click opens the options panel while idle, stops a recording, and otherwise
// takes the recorder's primary action; a right (or Control-) click shows a small menu.
// The panel, a glass card under the item, closes on Escape, on the item, on a click
// elsewhere, and when a recording is about to start. Where the desktop has no tray the
// panel shows instead as an ordinary window titled "Tandry" (openPanelWindow), and the
// item appears by itself once a tray does. Main thread only.
class StatusBarController : public QObject {
    Q_OBJECT
public:
    // `clickMonitor` reports presses anywhere on the desktop while the panel is open; without
    // one the panel closes only in the other ways.
    StatusBarController(RecorderController& recorder, PreferencesStore& prefs, DesktopServices& desktop,
                        std::unique_ptr<GlobalClickMonitor> clickMonitor = nullptr, QObject* parent = nullptr);
    ~StatusBarController() override;

    enum class IconKind { idle, recording, paused };
    // 18 by 18 points. Idle and paused are template images drawn in `foreground` (the
    // tray's text colour); recording keeps the brand red. Highlighted adds the pressed look
    // of an item whose panel is open. Each variant is drawn once and shared.
    static QIcon icon(IconKind kind, const QColor& foreground, bool highlighted = false);
    // The colour template icons take: the palette's text colour.
    static QColor templateForeground();

    QSystemTrayIcon& statusItem() const { return *statusItem_; }
    IconKind iconKind() const { return iconKind_; }
    bool isHighlighted() const { return isPanelVisible_; }
    // " 0:07" while a recording is capturing; empty otherwise. Shown as the tool tip's
    // second line, since a tray item has no room for text beside its icon.
    QString title() const { return title_; }
    QString toolTip() const { return statusItem_->toolTip(); }

    GlassWindow& panelWindow() const { return *glass_; }
    PanelView& panelView() const { return *panel_; }
    bool isPanelVisible() const { return isPanelVisible_; }
    // The context menu while it is open (or the last one shown); null before the first.
    QMenu* contextMenu() const { return menu_; }

    // What a click on the item does; the tray reports it as an activation.
    void handleClick(QSystemTrayIcon::ActivationReason reason);
    void openPanel();
    void closePanel();
    void showContextMenu();

    // Whether a tray shows the item now; unset, one is taken to be there. openPanel asks
    // it: without a tray the panel opens as the window.
    std::function<bool()> isTrayHostPresent;
    // The panel in a framed top-level window of its own, in the task switcher, shown and
    // raised: the way in where there is no tray item to click. Closing the window only
    // hides it; it steps aside while a recording runs (the HUD has the time and Stop)
    // and comes back when it ends.
    void openPanelWindow();
    void closePanelWindow();
    bool isPanelWindowVisible() const;
    // Made on the first openPanelWindow; null before.
    QWidget* panelFrameWindow() const { return panelFrame_.get(); }

    static constexpr qreal gapToItem = 6;
    static constexpr qreal screenMargin = 8;
    static constexpr qreal itemSlop = 4;
    // How long after a press that closed the panel, on a tray that does not say where its
    // items are, an activation of the item is taken as that same click.
    static constexpr int pressActivationMs = 2000;

    // Where the panel's card of `size` goes for an item at `item` (Qt's global coordinates)
    // on a screen of geometry `screen` with work area `workArea`: centred under the item
    // with its top edge 6 points below it, or, for an item in the lower half of the screen
    // (a tray at the bottom), with its bottom edge 6 points above it; moved sideways to stay
    // 8 points inside the work area (the left edge wins on a narrow one) and kept off the
    // far edge by 8 points as well, never crossing into the tray's panel.
    static QRectF cardFrame(const QRectF& item, const QSizeF& size, const QRectF& screen, const QRectF& workArea);
    // Where the open panel's `card` goes when its content needs `height`: what the user
    // works at stays put, so the edge nearer the pointer holds and the card grows or shrinks
    // away from it; only where the screen ends is the card pushed back (its top wins).
    static QRectF resizedCard(const QRectF& card, qreal height, const QPointF& pointer, const QRectF& screen);

    // Ends the program; QCoreApplication::quit unless replaced.
    std::function<void()> quit;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshStatusItem();
    // The card rectangle for the item where it is now, or at the pointer when the tray
    // does not tell where its items are.
    // Measures the panel afresh, limited to the screen's work area.
    QRectF cardFrameBelowItem();
    // The item's frame, or the pointer's place when the tray does not tell it.
    QRectF itemFrame() const;
    // The screen the panel opens on: the item's, else the pointer's, else the primary one.
    QScreen* panelScreen() const;
    void limitPanelHeight(const QScreen* screen);
    void syncPanelSize();
    void installDismissMonitor();
    void removeDismissMonitor();
    void dismissClickAt(QPoint location);
    void makePanelWindow();
    // The framed panel scrolls where it is taller than the work area leaves room for below
    // the window's title bar.
    void fitPanelWindow();
    void recorderWillStart();
    void restorePanelWindowWhenIdle();

    RecorderController& recorder_;
    PreferencesStore& prefs_;
    DesktopServices& desktop_;
    QSystemTrayIcon* statusItem_ = nullptr;
    PanelView* panel_ = nullptr;
    PanelScroller* scroller_ = nullptr;
    std::unique_ptr<GlassWindow> glass_;
    std::unique_ptr<GlobalClickMonitor> clickMonitor_;
    bool isPanelVisible_ = false;
    QPointer<QMenu> menu_;
    IconKind iconKind_ = IconKind::idle;
    QString title_;
    // What the item shows now: each change is a message to the tray, on some a file too.
    QString shownIcon_;
    // Started when a press outside the panel closed it while the item's place is unknown;
    // that press may have been on the item, whose activation then follows.
    QElapsedTimer closedByPress_;
    // The window mode: a second panel, since the first one lives on the glass card.
    std::unique_ptr<QWidget> panelFrame_;
    PanelView* framedPanel_ = nullptr;
    PanelScroller* framedScroller_ = nullptr;
    bool panelWindowAwayForRecording_ = false;
};
