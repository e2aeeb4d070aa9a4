#pragma once

#include <QAbstractButton>
#include <QString>


// The record button: a full-width red capsule in RecordButtonStyle with white text and an
// optional keycap after it. Pressing shrinks it slightly on a spring.
class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    RecordButton(const QString& text, const QString& keycapText = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString keycapText_;
    qreal pressAmount_ = 0;
};
