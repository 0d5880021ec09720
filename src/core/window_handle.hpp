#pragma once
// The node's view of its one desktop window: enough to show it again on a second launch and to
// hide it on close while a node run goes on. No desktop headers belong here, so every module may
// include it.

namespace node::core {

class WindowHandle {
public:
    virtual ~WindowHandle() = default;

    // All four are called on the window's (main) thread.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual bool is_visible() const = 0;
};

}  // namespace node::core
