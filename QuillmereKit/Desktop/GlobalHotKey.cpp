#include "QuillmereKit/Desktop/GlobalHotKey.h"

#include "QuillmereKit/Desktop/GlobalShortcutsPortal.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace qm {

std::string HotKeyError::description() const
{
    switch (kind) {
    case unavailable:
        return "This shortcut is in use. Choose another shortcut.";
    case unsupported:
        return "Global shortcuts are not available in this desktop session.";
    }
    return "This shortcut is in use. Choose another shortcut.";
}

namespace {

// A passive grab of one key combination on the root window, through a connection of our own.
class X11Grabber final : public GlobalHotKey::Grabber {
public:
    static std::unique_ptr<X11Grabber> connect(std::function<void()> action)
    {
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
        if (!connection || xcb_connection_has_error(connection)) {
            if (connection)
                xcb_disconnect(connection);
            return nullptr;
        }
        auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int index = 0; index < screenNumber && iterator.rem > 0; ++index)
            xcb_screen_next(&iterator);
        if (iterator.rem == 0) {
            xcb_disconnect(connection);
            return nullptr;
        }
        return std::unique_ptr<X11Grabber>(new X11Grabber(connection, iterator.data->root, std::move(action)));
    }

    ~X11Grabber() override
    {
        release();
        m_notifier.reset();
        std::free(m_pending);
        xcb_disconnect(m_connection);
    }

    Result<void> grab(const QuickChatShortcut& shortcut) override
    {
        release();
        readModifierMasks();
        std::uint16_t modifiers = 0;
        if (shortcut.modifiers & QuickChatShortcut::ctrl)
            modifiers |= XCB_MOD_MASK_CONTROL;
        if (shortcut.modifiers & QuickChatShortcut::shift)
            modifiers |= XCB_MOD_MASK_SHIFT;
        if (shortcut.modifiers & QuickChatShortcut::alt)
            modifiers |= m_altMask;
        if (shortcut.modifiers & QuickChatShortcut::super)
            modifiers |= m_superMask;
        const auto keycode = xcb_keycode_t(shortcut.keyCode + 8); // X numbers keys 8 above the input codes

        // The combination must work whatever the state of Caps Lock and Num Lock.
        std::vector<std::uint16_t> variants;
        for (std::uint16_t extra : ignoredCombinations())
            variants.push_back(std::uint16_t(modifiers | extra));
        std::vector<xcb_void_cookie_t> cookies;
        for (auto variant : variants)
            cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, variant, keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
                refused = true; // BadAccess: another client holds it
                std::free(error);
            }
        }
        if (refused || xcb_connection_has_error(m_connection)) {
            for (auto variant : variants)
                xcb_ungrab_key(m_connection, keycode, m_root, variant);
            xcb_flush(m_connection);
            return HotKeyError{HotKeyError::unavailable};
        }
        m_keycode = keycode;
        m_modifiers = modifiers;
        m_grabbed = true;
        // Replies read above may have brought events into xcb's queue, which the socket will not
        // announce again.
        QMetaObject::invokeMethod(m_notifier.get(), [this] { readEvents(); }, Qt::QueuedConnection);
        return {};
    }

    void release() override
    {
        if (!m_grabbed)
            return;
        for (std::uint16_t extra : ignoredCombinations())
            xcb_ungrab_key(m_connection, m_keycode, m_root, std::uint16_t(m_modifiers | extra));
        // A round trip: once this returns, the server has let the combination go, and another
        // application (or our next registration) may take it.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_grabbed = false;
        m_pressed = false;
    }

    bool isGrabbed() const override { return m_grabbed; }

private:
    X11Grabber(xcb_connection_t* connection, xcb_window_t root, std::function<void()> action)
        : m_connection(connection), m_root(root), m_action(std::move(action)),
          m_notifier(std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read))
    {
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
    }

    std::array<std::uint16_t, 4> ignoredCombinations() const
    {
        return {0, XCB_MOD_MASK_LOCK, m_numLockMask, std::uint16_t(XCB_MOD_MASK_LOCK | m_numLockMask)};
    }

    // Which of Mod1..Mod5 carry Alt, Super and Num Lock on this server; the usual ones when unknown.
    void readModifierMasks()
    {
        m_altMask = XCB_MOD_MASK_1;
        m_superMask = XCB_MOD_MASK_4;
        m_numLockMask = XCB_MOD_MASK_2;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* keyboard = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
        auto* mapping = xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
        if (keyboard && mapping) {
            const int perKeycode = keyboard->keysyms_per_keycode;
            const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard);
            const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboard);
            const xcb_keycode_t* modifierKeys = xcb_get_modifier_mapping_keycodes(mapping);
            const int perModifier = mapping->keycodes_per_modifier;
            bool alt = false, super = false, numLock = false;
            for (int modifier = 3; modifier < 8; ++modifier) { // Mod1 to Mod5
                const auto mask = std::uint16_t(1u << modifier);
                for (int slot = 0; slot < perModifier; ++slot) {
                    const xcb_keycode_t code = modifierKeys[modifier * perModifier + slot];
                    if (code < setup->min_keycode || code > setup->max_keycode)
                        continue;
                    for (int level = 0; level < perKeycode; ++level) {
                        const int index = (code - setup->min_keycode) * perKeycode + level;
                        if (index >= keysymCount)
                            break;
                        const xcb_keysym_t sym = keysyms[index];
                        if ((sym == 0xffe9 || sym == 0xffea) && !alt) { // Alt_L, Alt_R
                            m_altMask = mask;
                            alt = true;
                        } else if ((sym == 0xffeb || sym == 0xffec) && !super) { // Super_L, Super_R
                            m_superMask = mask;
                            super = true;
                        } else if (sym == 0xff7f && !numLock) { // Num_Lock
                            m_numLockMask = mask;
                            numLock = true;
                        }
                    }
                }
            }
        }
        std::free(keyboard);
        std::free(mapping);
    }

    void readEvents()
    {
        for (;;) {
            xcb_generic_event_t* event = m_pending ? std::exchange(m_pending, nullptr) : xcb_poll_for_event(m_connection);
            if (!event)
                break;
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                handleKey(type, reinterpret_cast<const xcb_key_press_event_t*>(event));
            std::free(event);
        }
    }

    void handleKey(std::uint8_t type, const xcb_key_press_event_t* key)
    {
        if (!m_grabbed || key->detail != m_keycode)
            return; // not our key
        if (type == XCB_KEY_RELEASE) {
            // Whatever modifiers are still held: a person often lets go of Ctrl or Alt first.
            // A held key repeats as a release and a press at one instant: still the same press.
            xcb_generic_event_t* next = xcb_poll_for_queued_event(m_connection);
            if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(next);
                if (press->detail == key->detail && press->time == key->time) {
                    std::free(next);
                    return;
                }
            }
            m_pending = next; // read next by the loop
            m_pressed = false;
            return;
        }
        const std::uint16_t locks = XCB_MOD_MASK_LOCK | m_numLockMask;
        if ((key->state & ~locks & 0xff) != m_modifiers || m_pressed)
            return; // another combination of the key, or one held down
        m_pressed = true;
        m_action();
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    std::function<void()> m_action;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::uint16_t m_altMask = XCB_MOD_MASK_1;
    std::uint16_t m_superMask = XCB_MOD_MASK_4;
    std::uint16_t m_numLockMask = XCB_MOD_MASK_2;
    xcb_generic_event_t* m_pending = nullptr;
    bool m_grabbed = false;
    bool m_pressed = false;
    xcb_keycode_t m_keycode = 0;
    std::uint16_t m_modifiers = 0;
};

} // namespace

GlobalHotKey::GlobalHotKey(std::function<void()> action, Backend backend, QObject* parent)
    : QObject(parent), m_action(std::move(action)), m_backend(backend)
{
}

GlobalHotKey::~GlobalHotKey() { stop(); }

GlobalHotKey::Backend GlobalHotKey::chosenBackend() const
{
    if (m_backend != Backend::automatic)
        return m_backend;
    // Under Xwayland a root-window grab only sees keys while one of our own X windows has focus.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland")
        return Backend::portal;
    return Backend::x11;
}

Result<void> GlobalHotKey::registerShortcut(const std::optional<QuickChatShortcut>& shortcut)
{
    if (m_grabber)
        m_grabber->release();
    if (!shortcut)
        return {};
    if (!m_grabber) {
        // The action runs from the event loop, outside the backend's event handling, so it may stop
        // or destroy this object; a press still queued when this object goes is dropped with it.
        auto action = [this] {
            QMetaObject::invokeMethod(this, [this] {
                if (m_action)
                    m_action();
            }, Qt::QueuedConnection);
        };
        if (chosenBackend() == Backend::x11) {
            m_grabber = X11Grabber::connect(std::move(action));
        } else {
            m_grabber = GlobalShortcutsPortal::open(std::move(action), [this](const QString& message) {
                Q_EMIT failed(message);
            });
        }
        if (!m_grabber)
            return HotKeyError{HotKeyError::unsupported};
    }
    return m_grabber->grab(*shortcut);
}

void GlobalHotKey::stop() { m_grabber.reset(); }

bool GlobalHotKey::isRegistered() const { return m_grabber && m_grabber->isGrabbed(); }

} // namespace qm
