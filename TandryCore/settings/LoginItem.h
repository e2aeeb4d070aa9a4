#pragma once

// The program's own registration to start when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Read back from the platform every time, so a failed change shows its real state.
    virtual bool isEnabled() const = 0;
    // Failures are not reported.
    virtual void setEnabled(bool enabled) = 0;
};
