#pragma once

#include <QString>
#include <QWidget>

class GlassLabel;

// A labelled line of the options card: the title on the left, its control on the right,
// at least 22 points high.
class OptionLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 22;

    // Takes ownership of `control`.
    OptionLine(const QString& title, QWidget* control, QWidget* parent = nullptr);

    QString title() const;
    QWidget* control() const { return control_; }
    template <class Control>
    Control* control() const { return qobject_cast<Control*>(control_); }

private:
    GlassLabel* title_ = nullptr;
    QWidget* control_ = nullptr;
};
