'''A stand-in for the desktop portal's FileChooser interface, for tests (a python-dbusmock template).
Every OpenFile chooses the files given as the template's parameter "uris" (a list of file URIs) and
answers a moment after returning the request, as a portal does once the person has chosen.
'''

import dbus
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.FileChooser'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.uris = [str(uri) for uri in parameters.get('uris', [])]
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(3)})


@dbus.service.method(MAIN_IFACE, in_signature='ssa{sv}', out_signature='o', sender_keyword='sender')
def OpenFile(self, parent_window, title, options, sender=None):
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender[1:].replace('.', '_'),
                                                              options.get('handle_token', 'request'))
    results = {'uris': dbus.Array(self.uris, signature='s', variant_level=1)}

    def respond():
        self._emit_signal('org.freedesktop.portal.Request', 'Response', 'ua{sv}', [dbus.UInt32(0), results],
                          {'path': path, 'destination': sender})
        return False

    # After the reply: the caller listens on the request only once it has it.
    GLib.timeout_add(300, respond)
    return dbus.ObjectPath(path)
