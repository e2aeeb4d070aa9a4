#include "selection/AreaFrameWindow.h"

#include "windows/FloatingWindowSupport.h"

#include <QGridLayout>
#include <QPainter>
#include <QRegion>

AreaFrameWindow::AreaFrameWindow(const QRectF& area)
    // Unmanaged (override-redirect): a window manager's frame around a managed window would
    // take the clicks that the empty input shape of the window itself lets through.
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , area_(area)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);

    const QRect frame = frameFor(area).toAlignedRect();
    setGeometry(frame);
    // Without a compositor the transparent inside would show as black: the window's shape
    // is only the 3-point band around the area.
    const QRect local(QPoint(0, 0), frame.size());
    setMask(QRegion(local).subtracted(QRegion(local.adjusted(3, 3, -3, -3))));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AreaFrameView(this), 0, 0);
}

void AreaFrameWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* support = FloatingWindowSupport::installed())
        support->showOnAllWorkspaces(this);
}

void AreaFrameView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = AreaFrameWindow::lineWidth;
    const QRectF path = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.85f), AreaFrameWindow::lineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt measures dashes in line widths.
    pen.setDashPattern({AreaFrameWindow::dash / AreaFrameWindow::lineWidth, AreaFrameWindow::gap / AreaFrameWindow::lineWidth});
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(path);
}
