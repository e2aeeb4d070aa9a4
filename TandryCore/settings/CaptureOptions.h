#pragma once

// The four option types of the recorder. Their raw values are the forms stored in the
// settings file, so they must never change.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class CaptureMode { display, window, area };
enum class FrameRate { fps30, fps60 };
enum class ResolutionCap { native, p1080, p720 };
enum class VideoCodec { hevc, h264 };

// Pixel bounds of a resolution cap, as a landscape size; applied to a picture's long and
// short sides so a portrait source is capped by orientation.
struct ResolutionBounds {
    int width = 0;
    int height = 0;
    friend bool operator==(const ResolutionBounds&, const ResolutionBounds&) = default;
};

// One row per case, in the order of `allCases` (also the order the options panel shows).
template <class Option> struct OptionInfo;

template <> struct OptionInfo<CaptureMode> {
    using Raw = std::string_view;
    struct Entry { CaptureMode value; Raw raw; std::string_view title; std::string_view symbol; };
    static constexpr std::array<Entry, 3> entries{{
        {CaptureMode::display, "display", "Display", "display"},
        {CaptureMode::window, "window", "Window", "macwindow"},
        {CaptureMode::area, "area", "Area", "rectangle.dashed"},
    }};
};

template <> struct OptionInfo<FrameRate> {
    using Raw = int64_t;
    struct Entry { FrameRate value; Raw raw; std::string_view title; };
    static constexpr std::array<Entry, 2> entries{{
        {FrameRate::fps30, 30, "30 fps"},
        {FrameRate::fps60, 60, "60 fps"},
    }};
};

template <> struct OptionInfo<ResolutionCap> {
    using Raw = std::string_view;
    struct Entry { ResolutionCap value; Raw raw; std::string_view title; std::optional<ResolutionBounds> bounds; };
    static constexpr std::array<Entry, 3> entries{{
        {ResolutionCap::native, "native", "Native", std::nullopt},
        {ResolutionCap::p1080, "p1080", "1080p", ResolutionBounds{1920, 1080}},
        {ResolutionCap::p720, "p720", "720p", ResolutionBounds{1280, 720}},
    }};
};

template <> struct OptionInfo<VideoCodec> {
    using Raw = std::string_view;
    struct Entry { VideoCodec value; Raw raw; std::string_view title; };
    static constexpr std::array<Entry, 2> entries{{
        {VideoCodec::hevc, "hevc", "HEVC"},
        {VideoCodec::h264, "h264", "H.264"},
    }};
};

namespace detail {
template <class Option>
constexpr const typename OptionInfo<Option>::Entry& optionEntry(Option value)
{
    for (const auto& entry : OptionInfo<Option>::entries)
        if (entry.value == value)
            return entry;
    return OptionInfo<Option>::entries.front(); // unreachable for a valid enumerator
}
} // namespace detail

template <class Option>
constexpr auto allCases()
{
    std::array<Option, OptionInfo<Option>::entries.size()> cases{};
    std::transform(OptionInfo<Option>::entries.begin(), OptionInfo<Option>::entries.end(), cases.begin(),
                   [](const auto& entry) { return entry.value; });
    return cases;
}

template <class Option>
constexpr typename OptionInfo<Option>::Raw rawValue(Option value) { return detail::optionEntry(value).raw; }

template <class Option>
constexpr std::string_view title(Option value) { return detail::optionEntry(value).title; }

// Exact match only: "Window" or 45 give nothing.
template <class Option>
constexpr std::optional<Option> fromRawValue(typename OptionInfo<Option>::Raw raw)
{
    for (const auto& entry : OptionInfo<Option>::entries)
        if (entry.raw == raw)
            return entry.value;
    return std::nullopt;
}

constexpr std::string_view symbol(CaptureMode mode) { return detail::optionEntry(mode).symbol; }
constexpr std::optional<ResolutionBounds> bounds(ResolutionCap cap) { return detail::optionEntry(cap).bounds; }
