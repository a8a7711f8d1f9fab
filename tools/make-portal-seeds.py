#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/fuzz_sessionanswer: portal answers whose bodies are made with
the test portal's key (tests/fixtures/portal) by the test portal's own encoder, for the session
key and client random that the fuzz target holds.

Usage: tools/make-portal-seeds.py [OUTPUT_DIR]   (default fuzz/corpus/sessionanswer)

Each seed is one byte choosing the answer and the body's form (see the target), then the answer.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "testservers"))

from portalserver import PortalKey, answer, des_ede, iso_pad  # noqa: E402

SESSION_KEY = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF"
CLIENT_RANDOM = "0F1E2D3C4B5A69788796A5B4C3D2E1F0"
CHALLENGE = bytes(range(0x40, 0x60))

CHALLENGE_ANSWER, SESSION_ANSWER, FINISH_ANSWER = 0, 1, 2
PLAIN_PAYLOAD = 4

SUBJECT = [("SubjectID", "0815"), ("SubjectName", "Mustermann"), ("SubjectVName", "Erika"),
           ("CertSerialNumber", "0A0B0C"), ("CardIsBlocked", "0"), ("CertIsBlocked", "0")]


def session_document(random_text):
    return ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
            "<portal><response><data>"
            "<random>%s</random><sessionid>S-4711</sessionid><timestamp>20261212154500</timestamp>"
            "<subjectid>0815</subjectid>"
            "<applications><application><name>startseite</name><profile>"
            "<urls><start>https://127.0.0.1/portal</start></urls>"
            "<start><urls>https://127.0.0.1/portal</urls></start>"
            "<basis><urls>https://127.0.0.1:8443/app/</urls></basis>"
            "<logoff>https://127.0.0.1/portal/logoff</logoff>"
            "</profile></application></applications>"
            "<guiserver><host>127.0.0.1</host><port>4444</port><mode>DEFAULT</mode></guiserver>"
            "</data></response></portal>" % random_text).encode("latin-1")


def finish_document(success):
    return ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><portal><response>"
            "<success>%s</success></response></portal>" % success).encode("latin-1")


def head(message):
    return message[:message.index(b"\r\n\r\n") + 4]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus",
                                                                "sessionanswer")
    key = PortalKey(os.path.join(ROOT, "tests", "fixtures", "portal", "portal-key.pem"))
    key16 = bytes.fromhex(SESSION_KEY)[:16]
    os.makedirs(out, exist_ok=True)

    def write(name, kind, message):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([kind]) + message)

    challenge = des_ede(key16, CHALLENGE, True).hex().upper()
    write("challenge", CHALLENGE_ANSWER,
          answer("401 Unauthorized", [], key.encode(challenge)))
    write("challenge-prefix", CHALLENGE_ANSWER,
          answer("401 Unauthorized", [], key.encode("0011223344556677" + challenge)))
    write("challenge-plain", CHALLENGE_ANSWER | PLAIN_PAYLOAD,
          head(answer("401 Unauthorized", [])) + CHALLENGE)

    document = session_document(CLIENT_RANDOM)
    encrypted = des_ede(key16, iso_pad(document, 8), True).hex().upper()
    write("session", SESSION_ANSWER, answer("200 OK", SUBJECT, key.encode(encrypted)))
    write("session-plain", SESSION_ANSWER | PLAIN_PAYLOAD,
          head(answer("200 OK", SUBJECT)) + document)
    write("session-refused", SESSION_ANSWER, answer("403 Forbidden", [("Error", "281")]))

    finish = finish_document("1")
    write("finish", FINISH_ANSWER, answer("200 OK", [], key.encode(finish.hex().upper())))
    write("finish-plain", FINISH_ANSWER | PLAIN_PAYLOAD,
          head(answer("200 OK", [])) + finish_document("0"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
