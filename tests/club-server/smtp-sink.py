#!/usr/bin/python3
"""A local SMTP sink for the club-server tests (Debian's python3-aiosmtpd).

    smtp-sink.py PORT DIR

Listens on 127.0.0.1:PORT without STARTTLS and writes every message it accepts to DIR as
NNN.eml. While the file DIR/refuse exists it refuses each message with 550 instead. Prints
"ready" once it accepts connections and runs until it is killed.
"""
import os
import sys
import time

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if os.path.exists(os.path.join(self.folder, "refuse")):
            return "550 5.7.1 Message refused by the test sink"
        self.count += 1
        name = os.path.join(self.folder, "%03d.eml" % self.count)
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(name + ".tmp", name)
        with open(os.path.join(self.folder, "%03d.rcpt" % self.count), "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n" + envelope.mail_from + "\n")
        return "250 OK"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
