#pragma once

#include <QImage>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

// What one toast says.
struct ToastContent {
    struct Saved {
        std::filesystem::path url;
        double duration = 0; // seconds
        int64_t bytes = 0;
        // Rebuilt at launch from a recording that was cut off; titled "Recording recovered".
        bool recovered = false;
        // A line under the duration and size, for what the user should know about how it
        // was made (another microphone stood in for the chosen one).
        std::optional<std::string> note;
        friend bool operator==(const Saved&, const Saved&) = default;
    };
    struct Error {
        std::string message;
        // A privacy pane anchor ("Privacy_ScreenCapture", "Privacy_Microphone",
        // "Privacy_Camera"); when present the toast offers to open the settings there.
        std::optional<std::string> settingsPane;
        friend bool operator==(const Error&, const Error&) = default;
    };
    using Kind = std::variant<Saved, Error>;

    Kind kind;
    friend bool operator==(const ToastContent&, const ToastContent&) = default;
};

// The model the toast view watches. The recorder owns one and reuses it for every toast.
class ToastModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<ToastContent>& content() const { return content_; }
    void setContent(std::optional<ToastContent> content);

    // Filled in after a saved toast is already up.
    const std::optional<QImage>& thumbnail() const { return thumbnail_; }
    void setThumbnail(std::optional<QImage> thumbnail);

    // The close button's action; does nothing until the recorder sets it.
    std::function<void()> onClose = [] {};

signals:
    void contentChanged();
    void thumbnailChanged();

private:
    std::optional<ToastContent> content_;
    std::optional<QImage> thumbnail_;
};
