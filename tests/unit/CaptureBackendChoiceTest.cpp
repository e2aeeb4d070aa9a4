/*
 * Checks which capture backend is chosen from the environment. choose is given a lookup that
 * returns each variable's value or nothing, served here from each case's map, so the real
 * environment is never read. The cases cover X11 and Wayland sessions, an empty Wayland socket
 * name, and the TANDRY_CAPTURE override with both known values and an unknown one.
 */
#include "CaptureBackendChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Backend = CaptureBackendChoice::Backend;

struct Case {
    const char* description;
    std::map<std::string, std::string> environment;
    Backend expected;
};

class CaptureBackendChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureBackendChoiceTest, ChoosesBySessionAndOverride)
{
    const Case& c = GetParam();
    // An absent name gives nullopt, but a name mapped to "" gives an engaged empty string, so the
    // empty-socket case reaches choose as set but empty.
    const auto backend = CaptureBackendChoice::choose([&](const char* name) -> std::optional<std::string> {
        const auto found = c.environment.find(name);
        return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    });
    EXPECT_EQ(backend, c.expected) << c.description;
}

// Descriptions contain spaces, so the case index names each test, and the description is printed
// on failure instead.
INSTANTIATE_TEST_SUITE_P(
    Sessions, CaptureBackendChoiceTest,
    ::testing::Values(
        Case{"plain X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, Backend::x11},
        Case{"nothing known", {}, Backend::x11},
        // Xwayland sets DISPLAY too; the Wayland socket decides.
        Case{"Wayland with Xwayland", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Backend::portal},
        Case{"Wayland by session type only", {{"XDG_SESSION_TYPE", "wayland"}}, Backend::portal},
        Case{"empty Wayland socket name", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":1"}}, Backend::x11},
        Case{"forced X11 on Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"TANDRY_CAPTURE", "x11"}}, Backend::x11},
        Case{"forced portal on X11", {{"DISPLAY", ":0"}, {"TANDRY_CAPTURE", "portal"}}, Backend::portal},
        Case{"unknown override is ignored", {{"WAYLAND_DISPLAY", "wayland-0"}, {"TANDRY_CAPTURE", "pipewire"}},
             Backend::portal}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

} // namespace
