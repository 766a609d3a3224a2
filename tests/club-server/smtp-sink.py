#!/usr/bin/python3
"""A local SMTP sink for the club-server tests (Debian's python3-aiosmtpd).

    smtp-sink.py PORT DIR [--starttls CERT KEY | --smtps CERT KEY] [--auth USER:PASSWORD]

Listens on 127.0.0.1:PORT and writes every message it accepts to DIR as NNN.eml, with
NNN.rcpt beside it (the recipients, the sender, then "tls" or "plain" and the user that signed
in, or "-"). While the file DIR/refuse exists it refuses each message with 550 instead.

Without options it speaks plain SMTP and offers no STARTTLS. --starttls offers STARTTLS with
that certificate and refuses mail before it; --smtps speaks TLS from the first byte. --auth
requires a sign-in (AUTH PLAIN or LOGIN, only over TLS) with that user and password and
answers 535 to any other. Prints "ready" once it accepts connections and runs until it is
killed.
"""
import os
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if os.path.exists(os.path.join(self.folder, "refuse")):
            return "550 5.7.1 Message refused by the test sink"
        self.count += 1
        user = session.auth_data.decode() if isinstance(session.auth_data, bytes) else "-"
        tls = session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None
        # The envelope first, so that it is complete once the message shows.
        rcpt = os.path.join(self.folder, "%03d.rcpt" % self.count)
        with open(rcpt + ".tmp", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n" + envelope.mail_from + "\n")
            f.write(("tls" if tls else "plain") + " " + user + "\n")
        os.rename(rcpt + ".tmp", rcpt)
        name = os.path.join(self.folder, "%03d.eml" % self.count)
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(name + ".tmp", name)
        return "250 OK"


def checker(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if auth_data.login.decode() == user and auth_data.password.decode() == password:
            return AuthResult(success=True, auth_data=auth_data.login)
        return AuthResult(success=False, handled=False)

    return authenticate


def main():
    port, folder, rest = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    kwargs = {}
    ssl_context = None
    while rest:
        option = rest.pop(0)
        if option in ("--starttls", "--smtps"):
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(rest.pop(0), rest.pop(0))
            if option == "--starttls":
                kwargs.update(tls_context=context, require_starttls=True)
            else:
                # TLS from the first byte: a sign-in needs no STARTTLS before it.
                ssl_context = context
                kwargs.update(auth_require_tls=False)
        elif option == "--auth":
            user, password = rest.pop(0).split(":", 1)
            kwargs.update(authenticator=checker(user, password), auth_required=True)
        else:
            sys.exit("smtp-sink.py: unknown option " + option)
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port,
                            ssl_context=ssl_context, **kwargs)
    controller.start()
    print("ready", flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
