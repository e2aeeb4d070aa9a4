#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

// The bubble's window: frameless, kept above other windows (a focused full-screen one
// included, so the face stays in the recording), without a task-bar entry, never taking
// the keyboard or activating anything, so a click on it leaves the focus with the
// application being recorded. Round: everything outside the inscribed circle is masked
// away, which keeps the corners see-through also without a compositing manager.
//
// A press anywhere drags the window; onMoved runs on every release of the left button,
// which is how the end of a drag is noticed.
class BubblePanel : public QWidget {
    Q_OBJECT
public:
    explicit BubblePanel(QWidget* parent = nullptr);

    // Takes ownership of `view`, which then always fills the window.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }

    std::function<void()> onMoved;
    // Runs when a drag starts, before the window moves.
    std::function<void()> onDragStarted;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* contentView_ = nullptr;
    std::optional<QPoint> dragOffset_;
};
