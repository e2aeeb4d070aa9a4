#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

// A keyboard-key badge ("Alt+Super+R"): the text on a faint white rounded key. The text takes the
// colour of its surroundings (the palette's text colour, or what the painter is given).
class Keycap : public QWidget {
    Q_OBJECT
public:
    explicit Keycap(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    QSize sizeHint() const override;

    static QSizeF sizeFor(const QString& text);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, const QColor& textColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};
