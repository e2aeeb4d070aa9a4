#include "views/StatusBarController.h"

#include "control/RecorderController.h"
#include "pipeline/RecordingFileNamer.h"
#include "views/LiquidGlassStyle.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

using Kind = RecorderController::Phase::Kind;

// Trays on this desktop are mostly dark: the monochrome icons are drawn light.
const QColor monochrome(240, 240, 240);

// Drawn on an 18-point grid; the pixmap is larger so the tray can scale it down crisply.
QPixmap drawIcon(StatusBarController::IconKind kind)
{
    constexpr int pixels = 72;
    constexpr qreal scale = pixels / 18.0;
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    switch (kind) {
    case StatusBarController::IconKind::idle:
        p.setPen(QPen(monochrome, 1.45));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2.75, 2.75, 12.5, 12.5));
        p.setPen(Qt::NoPen);
        p.setBrush(monochrome);
        p.drawEllipse(QRectF(6, 6, 6, 6));
        break;
    case StatusBarController::IconKind::recording:
        p.setPen(Qt::NoPen);
        p.setBrush(TD::red());
        p.drawEllipse(QRectF(4, 4, 10, 10));
        break;
    case StatusBarController::IconKind::paused:
        p.setPen(Qt::NoPen);
        p.setBrush(monochrome);
        p.drawRoundedRect(QRectF(5, 4, 2.8, 10), 1, 1);
        p.drawRoundedRect(QRectF(10.2, 4, 2.8, 10), 1, 1);
        break;
    }
    return pixmap;
}

} // namespace

StatusBarController::StatusBarController(RecorderController& recorder, PreferencesStore& prefs, QObject* parent)
    : QObject(parent), recorder_(recorder), prefs_(prefs), menu_(new QMenu), statusItem_(new QSystemTrayIcon(this))
{
    connect(menu_, &QMenu::aboutToShow, this, &StatusBarController::rebuildMenu);
    rebuildMenu();
    statusItem_->setContextMenu(menu_);
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            handleClick();
    });

    const QPointer self(this);
    const auto refresh = [self] {
        if (self)
            self->refreshStatusItem();
    };
    recorder_.onPhaseChanged = refresh;
    recorder_.onTick = refresh;
    recorder_.onWillStart = [] {};

    refreshStatusItem();
    statusItem_->show();
}

StatusBarController::~StatusBarController() { delete menu_; }

QIcon StatusBarController::icon(IconKind kind)
{
    static const QIcon idle(drawIcon(IconKind::idle));
    static const QIcon recording(drawIcon(IconKind::recording));
    static const QIcon paused(drawIcon(IconKind::paused));
    switch (kind) {
    case IconKind::recording: return recording;
    case IconKind::paused: return paused;
    case IconKind::idle: break;
    }
    return idle;
}

QString StatusBarController::toolTip() const
{
    const QString elapsed = QString::fromStdString(RecordingFileNamer::formatDuration(recorder_.elapsed()));
    switch (recorder_.phase().kind()) {
    case Kind::recording:
        return QStringLiteral("Recording %1 \u2014 click to stop (Alt+Super+R)").arg(elapsed);
    case Kind::paused:
        return QStringLiteral("Paused %1 \u2014 click to stop").arg(elapsed);
    case Kind::saving:
        return QStringLiteral("Saving\u2026");
    default:
        return QStringLiteral("Tandry");
    }
}

void StatusBarController::refreshStatusItem()
{
    const Kind phase = recorder_.phase().kind();
    statusItem_->setIcon(icon(phase == Kind::recording ? IconKind::recording
                              : phase == Kind::paused  ? IconKind::paused
                                                       : IconKind::idle));
    statusItem_->setToolTip(toolTip());
}

void StatusBarController::rebuildMenu()
{
    menu_->clear();
    const RecorderController::Phase phase = recorder_.phase();
    if (phase.isCapturing()) {
        menu_->addAction(phase.kind() == Kind::recording ? "Pause" : "Resume", this,
                         [this] { recorder_.togglePause(); });
        menu_->addAction("Stop and Save", this, [this] { recorder_.stop(); });
    } else {
        menu_->addAction("New Recording", this, [this] { recorder_.startFlow(); });
    }
    menu_->addSeparator();
    menu_->addAction("Quit Tandry", this, [] { QCoreApplication::quit(); });
}

void StatusBarController::handleClick()
{
    if (recorder_.phase().isCapturing())
        recorder_.stop();
    else
        recorder_.primaryAction();
}
