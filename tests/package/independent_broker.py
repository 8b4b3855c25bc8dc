#!/usr/bin/env python3
"""A broker written from the documented wire format and store layout alone.

It shares no code with the library or its tools, and follows only
docs/protocol.md and docs/store.md: it publishes its socket name in the
machine-wide store by writing the value file,
listens for the "ConnectTo-Qel" handshake on the ipc path formed from the
data folder and on a TCP port, answers with a callback socket of its own,
and echoes requests there. "Handshake" on a callback socket answers with the
last handshake record it was sent.

Prints "independent-broker: ready ipc=<path> tcp=<port>" when ready; SIGTERM
or SIGINT withdraws the value, removes the sockets and exits 0.
"""

import argparse
import json
import os
import signal
import sys

import zmq

KEY = ("Software", "Torvel", "QEL", "broker")
VALUES = {"elevated": ("razudez-elevatedsocket", "Elevated"),
          "shared-user": ("razudez-usersocket", "SharedUser")}
ENVELOPE_KEYS = ("isSuccess", "message.errorCode.errorCode", "message.errorCode.errorMessage",
                 "message.errorCode.errorSource", "message.guid", "message.response.command",
                 "message.response.data")


def envelope(is_success, guid, command, data, code=0, source="", message=""):
    """One envelope text, its seven keys written in ascending byte order."""
    values = (is_success, code, message, source, guid, command, data)
    members = ("%s:%s" % (json.dumps(k), json.dumps(v, ensure_ascii=False)) for k, v in zip(ENVELOPE_KEYS, values))
    return ("{" + ",".join(members) + "}").encode("utf-8")


def read_envelope(frame):
    try:
        text = json.loads(frame.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(text, dict) or not isinstance(text.get("message.guid"), str) or not text["message.guid"]:
        return None
    return text


def publish(root, value_name, socket_name):
    key = os.path.join(root, *KEY)
    os.makedirs(key, exist_ok=True)
    temporary = os.path.join(key, ".%s.%d.tmp" % (value_name, os.getpid()))
    with open(temporary, "wb") as f:
        f.write(socket_name.encode("utf-8"))
    os.replace(temporary, os.path.join(key, value_name + ".sz"))
    return os.path.join(key, value_name + ".sz")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="independent-broker")
    parser.add_argument("--kind", choices=sorted(VALUES), default="elevated")
    parser.add_argument("--tcp-port", type=int, default=0, help="0: any free port")
    args = parser.parse_args()
    if "/" in args.name or args.name in ("", ".", ".."):
        parser.error("--name must be a plain file name")

    root = os.environ.get("QELHALVEX_STORE_ROOT") or "/var/lib/torvel/registry"
    data = os.environ.get("QELHALVEX_DATA_DIR") or "/var/lib"
    # Clients read no store below a relative root and form no address from a
    # relative data folder.
    for variable, folder in (("QELHALVEX_STORE_ROOT", root), ("QELHALVEX_DATA_DIR", data)):
        if not os.path.isabs(folder):
            parser.error("%s must be an absolute path, not %r" % (variable, folder))
    data = data.rstrip("/") or "/"
    value_name, folder_name = VALUES[args.kind]
    folder = os.path.join(data, "Torvel", "Qel", "Broker", folder_name)
    os.makedirs(folder, exist_ok=True)
    socket_path = os.path.join(folder, args.name)
    callback_path = socket_path + ".callback"

    context = zmq.Context()
    sockets = {}

    def rep(address):
        s = context.socket(zmq.REP)
        s.setsockopt(zmq.LINGER, 0)
        s.bind(address)
        return s

    sockets["ipc handshake"] = rep("ipc://" + socket_path)
    sockets["ipc callback"] = rep("ipc://" + callback_path)
    tcp_address = "tcp://127.0.0.1:%s" % (args.tcp_port or "*")
    sockets["tcp handshake"] = rep(tcp_address)
    sockets["tcp callback"] = rep("tcp://127.0.0.1:*")
    port = sockets["tcp handshake"].getsockopt_string(zmq.LAST_ENDPOINT).rsplit(":", 1)[1]
    callback_port = sockets["tcp callback"].getsockopt_string(zmq.LAST_ENDPOINT).rsplit(":", 1)[1]
    value_file = publish(root, value_name, args.name)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))

    print("independent-broker: ready ipc=%s tcp=%s" % (socket_path, port), flush=True)
    poller = zmq.Poller()
    for s in sockets.values():
        poller.register(s, zmq.POLLIN)
    last_handshake = ""
    while not stopping:
        try:
            ready = dict(poller.poll(100))
        except zmq.ZMQError:
            continue
        for role, s in sockets.items():
            if s not in ready:
                continue
            request = read_envelope(s.recv())
            if request is None:
                # Every request gets one reply, or the socket is stuck.
                s.send(envelope(False, "", "", "", 400, "independent-broker", "malformed request"))
                continue
            guid = request["message.guid"]
            command = request.get("message.response.command", "")
            if role.endswith("handshake"):
                if command != "ConnectTo-Qel":
                    s.send(envelope(False, guid, command, "", 400, "independent-broker", "handshake expected"))
                    continue
                last_handshake = request.get("message.response.data", "")
                callback = callback_path if role.startswith("ipc") else callback_port
                response = '{"callbackConnection":%s,"response":"Connected","sdkVersion":"",' \
                           '"serverVersion":"independent-broker"}' % json.dumps(callback)
                s.send(envelope(True, guid, command, response))
            elif command == "Echo":
                s.send(envelope(True, guid, command, request.get("message.response.data", "")))
            elif command == "Handshake":
                s.send(envelope(True, guid, command, last_handshake))
            else:
                s.send(envelope(False, guid, command, "", 404, "independent-broker", "unknown command"))

    for s in sockets.values():
        s.close()
    context.term()
    # The value is withdrawn only while it still names this broker.
    try:
        with open(value_file, "rb") as f:
            if f.read() != args.name.encode("utf-8"):
                value_file = None
    except FileNotFoundError:
        value_file = None
    for path in (value_file, socket_path, callback_path):
        try:
            if path:
                os.remove(path)
        except FileNotFoundError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
