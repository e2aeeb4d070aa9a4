#include "views/StatusBarController.h"

#include "control/RecorderController.h"
#include "pipeline/RecordingFileNamer.h"
#include "settings/GlobalHotKeyManager.h"
#include "settings/PreferencesStore.h"
#include "views/GlobalClickMonitor.h"
#include "views/LiquidGlassStyle.h"
#include "views/PanelScroller.h"
#include "views/PanelView.h"
#include "views/RecordingsFolder.h"
#include "windows/FloatingWindowSupport.h"
#include "windows/GlassWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

using Kind = RecorderController::Phase::Kind;

// The shape of one icon on the 18-point grid, y growing upwards from the bottom-left
// corner, the way the shapes are measured.
void drawGlyph(QPainter& p, StatusBarController::IconKind kind, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    switch (kind) {
    case StatusBarController::IconKind::idle:
        p.setPen(QPen(colour, 1.45));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2.75, 2.75, 12.5, 12.5));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(6, 6, 6, 6));
        break;
    case StatusBarController::IconKind::recording:
        p.setBrush(TD::red());
        p.drawEllipse(QRectF(4, 4, 10, 10));
        break;
    case StatusBarController::IconKind::paused:
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(5, 4, 2.8, 10), 1, 1);
        p.drawRoundedRect(QRectF(10.2, 4, 2.8, 10), 1, 1);
        break;
    }
}

// Into a pixmap of `pixels`. An X11 tray does not say what colour it is drawn in, and the
// palette's text colour often matches a dark panel; a faint halo of the opposite
// lightness keeps the template shapes visible on any panel.
QPixmap drawIcon(StatusBarController::IconKind kind, const QColor& foreground, bool highlighted, int pixels)
{
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = pixels / 18.0;
    p.translate(0, pixels);
    p.scale(scale, -scale);
    p.setPen(Qt::NoPen);
    if (highlighted) {
        QColor backdrop = foreground;
        backdrop.setAlphaF(0.2f);
        p.setBrush(backdrop);
        p.drawRoundedRect(QRectF(0, 0, 18, 18), 4, 4);
    }
    if (kind != StatusBarController::IconKind::recording) {
        QColor halo = foreground.lightnessF() < 0.5 ? QColor(255, 255, 255) : QColor(0, 0, 0);
        halo.setAlphaF(0.55f);
        const qreal step = 1.0 / scale; // one device pixel
        for (const QPointF offset : {QPointF(-step, 0), QPointF(step, 0), QPointF(0, -step), QPointF(0, step)}) {
            p.save();
            p.translate(offset);
            drawGlyph(p, kind, halo);
            p.restore();
        }
    }
    drawGlyph(p, kind, foreground);
    return pixmap;
}

// Halves away from zero, as the placement is measured.
qreal roundPoint(qreal value) { return std::round(value); }

} // namespace

StatusBarController::StatusBarController(RecorderController& recorder, PreferencesStore& prefs, DesktopServices& desktop,
                                         std::unique_ptr<GlobalClickMonitor> clickMonitor, QObject* parent)
    : QObject(parent)
    , recorder_(recorder)
    , prefs_(prefs)
    , desktop_(desktop)
    , clickMonitor_(std::move(clickMonitor))
{
    quit = [] { QCoreApplication::quit(); };
    statusItem_ = new QSystemTrayIcon(this);

    const QPointer self(this);
    panel_ = new PanelView(recorder_, prefs_, desktop_);
    // On the next turn of the loop, once the change has settled into the layout.
    panel_->onLayoutChanged = [self] {
        if (self)
            QTimer::singleShot(0, self, [self] { self->syncPanelSize(); });
    };
    panel_->quit = [self] {
        if (self && self->quit)
            self->quit();
    };
    // On a short screen the panel scrolls on its card, which stays inside the work area.
    scroller_ = new PanelScroller(panel_);
    glass_ = std::make_unique<GlassWindow>(scroller_, 22, GlassWindow::Level::statusBar, false);
    // It opens by the tray and grows away from what the pointer works at, over the tray's
    // panel when the tray is at the bottom of the screen.
    glass_->setPlacedFreely(true);
    // The panel follows its content only when onLayoutChanged says a section came or went.
    glass_->onFittingSizeChanged = [](QSize) {};
    glass_->onEscapePressed() = [self] {
        if (self)
            self->closePanel();
    };
    // Template icons follow the palette's text colour.
    panel_->installEventFilter(this);
    glass_->panel()->installEventFilter(this);

    connect(statusItem_, &QSystemTrayIcon::activated, this, &StatusBarController::handleClick);

    recorder_.onWillStart = [self] {
        if (self)
            self->recorderWillStart();
    };
    const auto refresh = [self] {
        if (self)
            self->refreshStatusItem();
    };
    recorder_.onPhaseChanged = [self] {
        if (!self)
            return;
        self->refreshStatusItem();
        self->restorePanelWindowWhenIdle();
    };
    recorder_.onTick = refresh;

    refreshStatusItem();
    statusItem_->show();
}

StatusBarController::~StatusBarController()
{
    removeDismissMonitor();
    delete menu_.data();
    panelFrame_.reset();
}

QColor StatusBarController::templateForeground() { return QGuiApplication::palette().color(QPalette::WindowText); }

QIcon StatusBarController::icon(IconKind kind, const QColor& foreground, bool highlighted)
{
    static QHash<QString, QIcon> drawn;
    // The recording icon keeps its red whatever the tray's colour.
    const QColor colour = kind == IconKind::recording && !highlighted ? QColor() : foreground;
    const QString key = QStringLiteral("%1/%2/%3").arg(int(kind)).arg(colour.rgba()).arg(highlighted);
    auto found = drawn.constFind(key);
    if (found != drawn.constEnd())
        return *found;
    QIcon icon;
    for (int pixels : {18, 36, 72})
        icon.addPixmap(drawIcon(kind, foreground, highlighted, pixels));
    drawn.insert(key, icon);
    return icon;
}

void StatusBarController::refreshStatusItem()
{
    const RecorderController::Phase phase = recorder_.phase();
    const QString elapsed = QString::fromStdString(RecordingFileNamer::formatDuration(recorder_.elapsed()));
    QString tip;
    switch (phase.kind()) {
    case Kind::recording:
        iconKind_ = IconKind::recording;
        tip = QString::fromUtf8("Recording — click to stop (") + GlobalHotKeyManager::shortcutText() + ")";
        break;
    case Kind::paused:
        iconKind_ = IconKind::paused;
        tip = QString::fromUtf8("Paused — click to stop");
        break;
    case Kind::saving:
        iconKind_ = IconKind::idle;
        tip = QString::fromUtf8("Saving…");
        break;
    default:
        iconKind_ = IconKind::idle;
        tip = "Tandry";
        break;
    }
    title_ = phase.isCapturing() ? " " + elapsed : QString();

    // Only on a change: the elapsed time ticks twice a second.
    const QColor foreground = templateForeground();
    const QString shown = QStringLiteral("%1/%2/%3").arg(int(iconKind_)).arg(foreground.rgba()).arg(isPanelVisible_);
    if (shown != shownIcon_) {
        shownIcon_ = shown;
        statusItem_->setIcon(icon(iconKind_, foreground, isPanelVisible_));
    }
    const QString toolTip = title_.isEmpty() ? tip : tip + "\n" + elapsed;
    if (toolTip != statusItem_->toolTip())
        statusItem_->setToolTip(toolTip);
}

void StatusBarController::handleClick(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::MiddleClick || reason == QSystemTrayIcon::Unknown)
        return;
    if (reason == QSystemTrayIcon::Context || (QGuiApplication::keyboardModifiers() & Qt::ControlModifier)) {
        closePanel();
        showContextMenu();
        return;
    }
    // Trigger, or the second press of a quick pair, which arrives as a double click.
    switch (recorder_.phase().kind()) {
    case Kind::idle:
        if (isPanelVisible_) {
            closePanel();
        } else if (closedByPress_.isValid() && !closedByPress_.hasExpired(pressActivationMs)) {
            // The press on the item already closed the panel; this is the same click.
            closedByPress_.invalidate();
            removeDismissMonitor();
        } else {
            openPanel();
        }
        break;
    case Kind::recording:
    case Kind::paused:
        recorder_.stop();
        break;
    case Kind::countdown:
    case Kind::preparing:
    case Kind::selecting:
    case Kind::saving:
        recorder_.primaryAction();
        break;
    }
}

void StatusBarController::showContextMenu()
{
    delete menu_.data();
    menu_ = new QMenu();
    menu_->setAttribute(Qt::WA_DeleteOnClose);

    const RecorderController::Phase phase = recorder_.phase();
    if (phase.isCapturing()) {
        menu_->addAction(phase.kind() == Kind::recording ? "Pause" : "Resume", this, [this] { recorder_.togglePause(); });
        menu_->addAction("Stop and Save", this, [this] { recorder_.stop(); });
    } else {
        QAction* start = menu_->addAction("New Recording", this, [this] { recorder_.startFlow(); });
        start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    }
    menu_->addSeparator();
    menu_->addAction("Open Recordings Folder", this, [this] { openRecordingsFolder(prefs_.saveFolder(), desktop_); });
    menu_->addSeparator();
    QAction* quitAction = menu_->addAction("Quit Tandry", this, [this] {
        if (quit)
            quit();
    });
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Under the item (above it for a tray at the bottom), else where the pointer is.
    QPoint where = QCursor::pos();
    const QRect item = statusItem_->geometry();
    if (item.isValid() && !item.isEmpty()) {
        const QScreen* screen = QGuiApplication::screenAt(item.center());
        const bool lowerHalf = screen && item.center().y() > screen->geometry().center().y();
        where = lowerHalf ? QPoint(item.left(), item.top() - menu_->sizeHint().height()) : QPoint(item.left(), item.bottom() + 1);
    }
    menu_->popup(where);
}

QRectF StatusBarController::cardFrame(const QRectF& item, const QSizeF& size, const QRectF& screen, const QRectF& workArea)
{
    const qreal w = size.width();
    const qreal h = size.height();
    qreal x = roundPoint(item.center().x() - w / 2);
    const bool lowerHalf = !screen.isEmpty() && item.center().y() > screen.center().y();
    qreal y = lowerHalf ? roundPoint(item.top() - gapToItem - h) : roundPoint(item.bottom() + gapToItem);
    if (workArea.isEmpty())
        return QRectF(x, y, w, h);

    if (x > workArea.right() - w - screenMargin)
        x = workArea.right() - w - screenMargin;
    if (x <= workArea.left() + screenMargin)
        x = workArea.left() + screenMargin;

    // The edge towards the item may touch the work area's edge (the card never slides under
    // the tray's panel); the far edge keeps the margin. When both cannot hold, the card stays
    // by the item.
    if (lowerHalf) {
        y = std::min(y, workArea.bottom() - h);
        if (y < workArea.top() + screenMargin)
            y = std::min(workArea.top() + screenMargin, workArea.bottom() - h);
    } else {
        y = std::max(y, workArea.top());
        if (y + h > workArea.bottom() - screenMargin)
            y = std::max(workArea.bottom() - screenMargin - h, workArea.top());
    }
    return QRectF(x, y, w, h);
}

QRectF StatusBarController::resizedCard(const QRectF& card, qreal height, const QPointF& pointer, const QRectF& screen)
{
    const bool holdTop = std::abs(pointer.y() - card.top()) <= std::abs(pointer.y() - card.bottom());
    qreal y = holdTop ? card.top() : card.bottom() - height;
    if (!screen.isEmpty()) {
        y = std::min(y, screen.bottom() - height);
        y = std::max(y, screen.top());
    }
    return QRectF(card.left(), y, card.width(), height);
}

QRectF StatusBarController::itemFrame() const
{
    const QRect geometry = statusItem_->geometry();
    if (geometry.isValid() && !geometry.isEmpty())
        return QRectF(geometry);
    // The desktop's layout may tell where its tray is (sway's bar); the pointer's place is
    // no help there, as an X11 program does not see it over the bar.
    const FloatingWindowSupport* support = FloatingWindowSupport::installed();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (support && screen) {
        const QRect tray = support->trayItemFrame(screen);
        if (tray.isValid() && !tray.isEmpty())
            return QRectF(tray);
    }
    return QRectF(QPointF(QCursor::pos()), QSizeF(0, 0));
}

QScreen* StatusBarController::panelScreen() const
{
    QScreen* screen = QGuiApplication::screenAt(itemFrame().center().toPoint());
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen;
}

void StatusBarController::limitPanelHeight(const QScreen* screen)
{
    // The whole work area but the margin at the far edge and the gap to the item.
    const int limit = screen ? int(FloatingWindowSupport::workAreaOf(screen).height() - screenMargin - gapToItem) : 0;
    scroller_->setHeightLimit(limit);
}

QRectF StatusBarController::cardFrameBelowItem()
{
    QScreen* screen = panelScreen();
    limitPanelHeight(screen);
    glass_->refreshContentSize();
    const QSizeF size = glass_->fittingSize();
    const QRectF item = itemFrame();
    if (!screen)
        return cardFrame(item, size, QRectF(), QRectF());
    return cardFrame(item, size, QRectF(screen->geometry()), QRectF(FloatingWindowSupport::workAreaOf(screen)));
}

void StatusBarController::openPanel()
{
    if (isTrayHostPresent && !isTrayHostPresent()) {
        openPanelWindow();
        return;
    }
    closedByPress_.invalidate();
    // What the panel lists may have changed while it was closed.
    recorder_.refreshDevices();
    recorder_.refreshPermission();
    // Measured afresh: the mode, the camera or the screen access may have changed while the
    // panel was closed (a command line, the hot key, the settings).
    glass_->placeCard(cardFrameBelowItem());
    glass_->show(true, false);
    isPanelVisible_ = true;
    refreshStatusItem();
    installDismissMonitor();
}

void StatusBarController::closePanel()
{
    if (!isPanelVisible_)
        return;
    isPanelVisible_ = false;
    refreshStatusItem();
    removeDismissMonitor();
    glass_->hide(false);
}

namespace {

// Whether the next show of `window` leaves the keyboard where it is. Qt reads the attribute
// when it makes the native window only, and the window's own flag at each show after.
void showWithoutActivating(QWidget* window, bool without)
{
    window->setAttribute(Qt::WA_ShowWithoutActivating, without);
    if (QWindow* native = window->windowHandle())
        native->setProperty("_q_showWithoutActivating", without);
}

} // namespace

void StatusBarController::makePanelWindow()
{
    panelFrame_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    panelFrame_->setWindowTitle(QStringLiteral("Tandry"));
    framedPanel_ = new PanelView(recorder_, prefs_, desktop_);
    const QPointer self(this);
    framedPanel_->quit = [self] {
        if (self && self->quit)
            self->quit();
    };
    // On a short screen (a laptop's at 200 %) the expanded panel is taller than the room
    // under the desktop's bar and the window's title: it scrolls, so "Save to" and "Quit
    // Tandry" stay reachable.
    framedScroller_ = new PanelScroller(framedPanel_);
    framedPanel_->onLayoutChanged = [self] {
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->fitPanelWindow();
            });
    };
    auto* layout = new QVBoxLayout(panelFrame_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(framedScroller_);
    // The window follows the panel as its options card opens and closes; the user does not
    // resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The title bar's height is known once the window manager has framed the window, which
    // moves it; the screen may change with a move too.
    panelFrame_->installEventFilter(this);
}

void StatusBarController::fitPanelWindow()
{
    if (!panelFrame_ || !framedScroller_)
        return;
    const QScreen* screen = panelFrame_->screen() ? panelFrame_->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QWindow* window = panelFrame_->windowHandle();
    const QMargins frame = window ? window->frameMargins() : QMargins();
    framedScroller_->setHeightLimit(int(FloatingWindowSupport::workAreaOf(screen).height()) - frame.top() - frame.bottom());
    framedScroller_->updateGeometry();
}

void StatusBarController::openPanelWindow()
{
    // What the panel lists may have changed while it was hidden.
    recorder_.refreshDevices();
    recorder_.refreshPermission();
    if (!panelFrame_)
        makePanelWindow();
    panelWindowAwayForRecording_ = false;
    showWithoutActivating(panelFrame_.get(), false);
    if (panelFrame_->isMinimized())
        panelFrame_->showNormal();
    else
        panelFrame_->show();
    panelFrame_->raise();
    panelFrame_->activateWindow();
}

void StatusBarController::closePanelWindow()
{
    panelWindowAwayForRecording_ = false;
    if (panelFrame_)
        panelFrame_->hide();
}

bool StatusBarController::isPanelWindowVisible() const { return panelFrame_ && panelFrame_->isVisible(); }

void StatusBarController::recorderWillStart()
{
    closePanel();
    // Out of the picture and out of the way of the picker; the HUD takes over.
    if (isPanelWindowVisible()) {
        panelFrame_->hide();
        panelWindowAwayForRecording_ = true;
    }
}

void StatusBarController::restorePanelWindowWhenIdle()
{
    if (!panelWindowAwayForRecording_ || recorder_.phase().kind() != Kind::idle)
        return;
    panelWindowAwayForRecording_ = false;
    if (!panelFrame_)
        return;
    // Back where it was, without the keyboard: the user is busy in the program they just
    // recorded, and the window manager would otherwise hand the new window the focus.
    showWithoutActivating(panelFrame_.get(), true);
    panelFrame_->show();
}

void StatusBarController::syncPanelSize()
{
    if (!isPanelVisible_)
        return;
    const QRectF card = glass_->cardFrame();
    const QScreen* screen = QGuiApplication::screenAt(card.center().toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    limitPanelHeight(screen);
    glass_->refreshContentSize();
    const QSizeF size = glass_->fittingSize();
    // A pure move is not followed: the card stays where it opened until its size changes
    // (a scroll bar coming or going changes its width).
    if (std::abs(size.height() - card.height()) <= 0.5 && std::abs(size.width() - card.width()) <= 0.5)
        return;
    // Kept below a bar along the top as it grows; a panel along the bottom (where the tray
    // may be) it may cover, as it may when it opens.
    QRectF bounds;
    if (screen) {
        bounds = QRectF(screen->geometry());
        bounds.setTop(std::max(bounds.top(), qreal(FloatingWindowSupport::workAreaOf(screen).top())));
    }
    QRectF resized = resizedCard(card, size.height(), QPointF(QCursor::pos()), bounds);
    resized.setWidth(size.width());
    glass_->placeCard(resized);
}

void StatusBarController::installDismissMonitor()
{
    removeDismissMonitor();
    if (!clickMonitor_)
        return;
    const QPointer self(this);
    clickMonitor_->start([self] {
        if (!self)
            return;
        if (!self->isPanelVisible_) {
            // Watching only for the press after the one that closed the panel: a click of
            // its own, so an activation from now on is a new one.
            self->closedByPress_.invalidate();
            self->removeDismissMonitor();
            return;
        }
        // Where the press happened: read now, judged once the item's own click (if it was
        // one) has been handled.
        const QPoint location = QCursor::pos();
        QTimer::singleShot(0, self, [self, location] { self->dismissClickAt(location); });
    });
}

void StatusBarController::removeDismissMonitor()
{
    if (clickMonitor_)
        clickMonitor_->stop();
}

void StatusBarController::dismissClickAt(QPoint location)
{
    if (!isPanelVisible_)
        return;
    if (glass_->panel()->frameGeometry().contains(location))
        return;
    // The item's own click: handleClick deals with it.
    const QRect item = statusItem_->geometry();
    if (item.isValid() && !item.isEmpty()
        && QRectF(item).adjusted(-itemSlop, -itemSlop, itemSlop, itemSlop).contains(QPointF(location)))
        return;
    // A press in another of the program's windows (an open device menu) is not elsewhere.
    if (const QWindow* window = QGuiApplication::topLevelAt(location); window && window->isVisible())
        return;
    closePanel();
    if (!item.isValid() || item.isEmpty()) {
        // A tray that speaks to its items over D-Bus does not say where they are: this press
        // may have been on the item, and the tray's activation of it follows. Taken as a new
        // click, that would open the panel again at once.
        closedByPress_.start();
        installDismissMonitor();
        QTimer::singleShot(pressActivationMs, this, [this] {
            if (!isPanelVisible_ && closedByPress_.isValid() && closedByPress_.hasExpired(pressActivationMs - 1)) {
                closedByPress_.invalidate();
                removeDismissMonitor();
            }
        });
    }
}

bool StatusBarController::eventFilter(QObject* watched, QEvent* event)
{
    // The event's type first: while the windows are being destroyed they still send events
    // here, and the typed pointers to them must not be read then.
    if (event->type() == QEvent::MouseButtonPress && watched == glass_->panel()) {
        // The room around the card holds only its shadow, yet the window takes presses there;
        // with the tray at the bottom it even lies over the item. A press there goes where it
        // would have gone without the shadow: to the item, or elsewhere.
        const auto* press = static_cast<QMouseEvent*>(event);
        const QPointF location = press->globalPosition();
        if (!glass_->cardFrame().contains(location)) {
            const QRectF item(statusItem_->geometry());
            if (item.isValid() && item.contains(location))
                handleClick(press->button() == Qt::RightButton ? QSystemTrayIcon::Context : QSystemTrayIcon::Trigger);
            else if (!item.isValid() || !item.adjusted(-itemSlop, -itemSlop, itemSlop, itemSlop).contains(location))
                closePanel();
            return true;
        }
    }
    if ((event->type() == QEvent::Show || event->type() == QEvent::Move) && panelFrame_ && watched == panelFrame_.get())
        fitPanelWindow();
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && watched == panel_)
        refreshStatusItem();
    return QObject::eventFilter(watched, event);
}
