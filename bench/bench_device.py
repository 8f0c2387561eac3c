"""The paired device the benchmark clients present: a random secret whose hash is written into
the configuration folder's devices.json before quindle starts, and the WebSocket upgrade that
offers it the way the page does (as a subprotocol beside the deck's own).

Pairing stays on, as users run it, so every figure includes the credential check on the
upgrade. The benchmark clients send no Origin header; the device's origin is still the one a
browser on 127.0.0.1:<port> would have, so the registry looks like one the page produced.
"""
import base64
import hashlib
import json
import os
import time
import uuid

PROTOCOL = "quindle.v1"
AUTH_PREFIX = "quindle.auth."


def new_secret():
    """256 random bits, base64url without padding (43 characters), as quindle issues them."""
    return base64.urlsafe_b64encode(os.urandom(32)).rstrip(b"=").decode()


def write_device(config_dir, port, secret, name="Benchmark client"):
    """Writes devices.json in @config_dir (the Quindle folder) holding one device for
    @secret, paired for the page at http://127.0.0.1:<port>; the file is 0600 like quindle's."""
    os.makedirs(config_dir, mode=0o700, exist_ok=True)
    os.chmod(config_dir, 0o700)
    now = int(time.time())
    registry = {"devices": [{
        "id": str(uuid.uuid4()).upper(),
        "name": name,
        "secretHash": hashlib.sha256(secret.encode()).hexdigest(),
        "created": now,
        "lastSeen": now,
        "address": "127.0.0.1",
        "origin": f"http://127.0.0.1:{port}",
    }]}
    path = os.path.join(config_dir, "devices.json")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(registry, f)
    os.chmod(path, 0o600)


def protocols(secret):
    """The Sec-WebSocket-Protocol value that carries @secret."""
    return f"{PROTOCOL}, {AUTH_PREFIX}{secret}"


def upgrade_request(port, secret):
    """The bytes of a WebSocket upgrade to 127.0.0.1:<port> presenting @secret."""
    key = base64.b64encode(os.urandom(16)).decode()
    return (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
            f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: {protocols(secret)}\r\n"
            "\r\n").encode()
