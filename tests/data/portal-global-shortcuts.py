'''A stand-in for the desktop portal's GlobalShortcuts interface, for tests (a python-dbusmock
template). Requests answer at once, on the request path the caller predicts from its token.

Test controls on org.quillmere.Test: SetBindResponse(u) chooses the answer of BindShortcuts (0 binds,
anything else refuses); Activate() emits Activated for the last bound session; LastTrigger() and
Sessions() tell what was asked for.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False
TEST_IFACE = 'org.quillmere.Test'


def load(mock, parameters):
    mock.bind_response = 0
    mock.last_trigger = ''
    mock.sessions = []
    mock.bound_session = ''
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})


def _sender_part(sender):
    return sender[1:].replace('.', '_')


def _respond(mock, sender, token, response, results):
    path = '/org/freedesktop/portal/desktop/request/%s/%s' % (_sender_part(sender), token)
    mock._emit_signal('org.freedesktop.portal.Request', 'Response', 'ua{sv}',
                      [dbus.UInt32(response), results], {'path': path, 'destination': sender})
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    session = '/org/freedesktop/portal/desktop/session/%s/%s' % (_sender_part(sender),
                                                                  options['session_handle_token'])
    self.sessions.append(session)
    return _respond(self, sender, options['handle_token'], 0,
                    {'session_handle': dbus.String(session, variant_level=1)})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    for identifier, properties in shortcuts:
        self.last_trigger = str(properties.get('preferred_trigger', ''))
    if self.bind_response == 0:
        self.bound_session = str(session)
    return _respond(self, sender, options['handle_token'], self.bind_response,
                    {'shortcuts': dbus.Array([], signature='(sa{sv})', variant_level=1)})


@dbus.service.method(TEST_IFACE, in_signature='u', out_signature='')
def SetBindResponse(self, response):
    self.bind_response = int(response)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='')
def Activate(self):
    self._emit_signal(MAIN_IFACE, 'Activated', 'osta{sv}',
                      [dbus.ObjectPath(self.bound_session), 'quick-chat', dbus.UInt64(0), {}], {})


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='s')
def LastTrigger(self):
    return self.last_trigger


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='u')
def Sessions(self):
    return dbus.UInt32(len(self.sessions))
