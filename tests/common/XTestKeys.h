#pragma once

// Key presses on an X server through its XTEST extension, as a person makes them, by their keysyms:
// the application's tests press keys through common/app/XDesk, which makes them here; the core's tests,
// which have no Qt windows to wait on, press them here directly. Include after Qt's headers: Xlib's
// macros clash with Qt's names.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <vector>

namespace qm::test {

// Presses the keys in order and releases them in reverse.
inline void pressKeys(Display* display, std::initializer_list<KeySym> keys)
{
    std::vector<KeyCode> codes;
    for (KeySym key : keys)
        codes.push_back(XKeysymToKeycode(display, key));
    for (KeyCode code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
}

// Presses the keys of `down` in order, then releases those of `up` in order (a person who lets go of
// the modifiers before the key).
inline void pressAndRelease(Display* display, const std::vector<KeySym>& down, const std::vector<KeySym>& up)
{
    for (KeySym key : down)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (KeySym key : up)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    XSync(display, False);
}

} // namespace qm::test
