#pragma once

#include "control/Toast.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class MovieInspector;
class Permissions;
class QTimer;
class RecorderWindows;
class ToastWindow;

// The recorder's toast: one window made on first use and reused, the model it draws, and
// how long each toast stays up. Main thread only.
class ToastPresenter : public QObject {
    Q_OBJECT
public:
    static constexpr double savedSeconds = 8;
    static constexpr double errorSeconds = 12;

    // `movies` reads a saved file back for its toast; without it the toast shows the size only.
    ToastPresenter(RecorderWindows& windows, Permissions& permissions, MovieInspector* movies,
                   QObject* parent = nullptr);
    ~ToastPresenter() override;

    ToastModel& model() { return model_; }

    // Shows `content` for `seconds`, replacing a toast already up; it stays longer while
    // the pointer rests on it.
    void present(const ToastContent& content, double seconds);
    void dismiss();
    // The saved toast: its duration and size as soon as the file is read, its picture
    // when that is made. Titled "Recording recovered" when `recovered`.
    void presentSaved(const std::filesystem::path& file, bool recovered, std::optional<std::string> note);
    // The error toast, with a button to the desktop's settings at `settingsPane` where the
    // desktop can open them.
    void presentError(std::string message, std::optional<std::string> settingsPane);

private:
    QCoro::Task<> savedJob(std::filesystem::path file, bool recovered, std::optional<std::string> note);
    void dismissTimerFired();

    RecorderWindows& windows_;
    Permissions& permissions_;
    MovieInspector* movies_;
    ToastModel model_;
    std::unique_ptr<ToastWindow> window_;
    QTimer* dismissTimer_ = nullptr;
};
