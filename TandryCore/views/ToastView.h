#pragma once

#include "control/Toast.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class DesktopServices;

// The toast's content, 320 points wide, following a ToastModel: the saved layout
// (thumbnail, "Recording saved", duration · size, "Show in Folder", "Copy"), the error
// layout (warning, message, "Open Settings" when a pane is named) or nothing. No timers:
// when and where it shows belongs to the owner. The actions never close the toast.
class ToastView : public QWidget {
    Q_OBJECT
public:
    enum class Layout { empty, saved, error };

    // `services` may be null (the file actions then do nothing); neither is owned.
    ToastView(ToastModel* model, DesktopServices* services, QWidget* parent = nullptr);

    Layout shownLayout() const { return layout_; }

    // Opens the privacy settings at the given pane; set by the owner.
    std::function<void(const std::string& pane)> onOpenSettings;

    // "m:ss · 1.5 MB": the duration, a middle dot, the size in SI units.
    static QString subtitleText(const ToastContent::Saved& saved);
    static QString byteCountText(int64_t bytes);

    static constexpr int fixedWidth = 320;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    void rebuild();

    QPointer<ToastModel> model_;
    DesktopServices* services_;
    Layout layout_ = Layout::empty;
    QWidget* content_ = nullptr;
};
