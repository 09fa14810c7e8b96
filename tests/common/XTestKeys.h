#pragma once

// Key presses on an X server through its XTEST extension, as a person makes them, by their keysyms:
// the application's tests press keys through common/app/XDesk, which makes them here; the core's tests,
// which have no Qt windows to wait on, press them here directly. Include after Qt's headers: Xlib's
// macros clash with Qt's names.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <iterator>
#include <vector>

namespace qm::test {

// Presses (`down`) or releases the keys in order, queued until the connection is next flushed: the
// X server then has them all before the application reads the first, as when they come together.
inline void queueKeys(Display* display, const std::vector<KeySym>& keys, bool down)
{
    for (KeySym key : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
}

// Presses the keys of `down` in order, then releases those of `up` in order (a person who lets go of
// the modifiers before the key).
inline void pressAndRelease(Display* display, const std::vector<KeySym>& down, const std::vector<KeySym>& up)
{
    queueKeys(display, down, true);
    queueKeys(display, up, false);
    XSync(display, False);
}

// Presses the keys in order and releases them in reverse.
inline void pressKeys(Display* display, std::initializer_list<KeySym> keys)
{
    pressAndRelease(display, keys, std::vector<KeySym>(std::rbegin(keys), std::rend(keys)));
}

} // namespace qm::test
