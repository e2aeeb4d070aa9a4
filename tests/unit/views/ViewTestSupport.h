#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Renders a widget (a window with its children) to an image at scale 1.
inline QImage render(QWidget* widget)
{
    widget->ensurePolished();
    if (auto* layout = widget->layout())
        layout->activate();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Runs the event loop until `done` holds or a generous limit passes; the result says which.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
