#!/usr/bin/env python3
"""A broker that answers the handshake and then every request with another guid.

Binds two reply sockets on loopback: the handshake one, whose port it prints
("ready <port>"), and the callback one it names in its answer. Ends after
--requests replies, or after 20 s without a request.
"""

import argparse
import json
import sys

import zmq

FOREIGN_GUID = "00000000-0000-0000-0000-0000000f0e19"
ENVELOPE_KEYS = ("isSuccess", "message.errorCode.errorCode", "message.errorCode.errorMessage",
                 "message.errorCode.errorSource", "message.guid", "message.response.command",
                 "message.response.data")


def envelope(guid, command, data):
    values = (True, 0, "", "", guid, command, data)
    return json.dumps(dict(zip(ENVELOPE_KEYS, values))).encode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=1)
    args = parser.parse_args()
    context = zmq.Context()
    handshake = context.socket(zmq.REP)
    callback = context.socket(zmq.REP)
    for s in (handshake, callback):
        s.setsockopt(zmq.LINGER, 0)
        s.setsockopt(zmq.RCVTIMEO, 20000)
    port = handshake.bind_to_random_port("tcp://127.0.0.1")
    callback_port = callback.bind_to_random_port("tcp://127.0.0.1")
    print("ready %d" % port, flush=True)
    try:
        request = json.loads(handshake.recv())
        handshake.send(envelope(request["message.guid"], request["message.response.command"],
                                json.dumps({"callbackConnection": str(callback_port)})))
        for _ in range(args.requests):
            request = json.loads(callback.recv())
            callback.send(envelope(FOREIGN_GUID, request["message.response.command"],
                                   request["message.response.data"]))
    except zmq.Again:
        print("foreign-guid-broker: no request within 20 s", file=sys.stderr)
        return 1
    finally:
        context.destroy(linger=0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
