#pragma once

// Key presses on an X server through its XTEST extension, as a person makes them. Include after Qt's
// headers: Xlib's macros clash with Qt's names.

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

} // namespace qm::test
