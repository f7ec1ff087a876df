"""The SOCKS5 UDP relay: against a real dante server started for the test on 127.0.0.1, and
against a scripted fake proxy for the replies dante does not give."""
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from net_harness import OOB, NetTool, udp_peer
import tazu_cli

PASSWORD = "Sw0rdf1sh-tazu"
SOCKS_USER = "tazusocks"
SOCKS_USER_LOCK = os.path.join(tempfile.gettempdir(), "tazu-socks-user.lock")


def pattern(length):
    return bytes((i * 7 + 3) & 255 for i in range(length))


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_tool(case, proxy_port, *extra):
    tool = NetTool("+set", "net_enabled", "1", "+set", "net_port", "-1", "+set", "net_socksEnabled", "1",
                   "+set", "net_socksServer", "127.0.0.1", "+set", "net_socksPort", str(proxy_port), *extra)
    case.addCleanup(tool.close)
    return tool


class Dante:
    """A danted on 127.0.0.1 with its own config, started and stopped by the test."""

    def __init__(self, method):
        self.folder = tempfile.mkdtemp(prefix="tazu-dante-")
        self.port = free_tcp_port()
        self.log = os.path.join(self.folder, "danted.log")
        config = os.path.join(self.folder, "danted.conf")
        with open(config, "w") as f:
            f.write("logoutput: %s\n" % self.log
                    + "internal: 127.0.0.1 port = %d\n" % self.port
                    + "external: 127.0.0.1\n"
                    + "socksmethod: %s\n" % method
                    + "clientmethod: none\n"
                    + "user.privileged: root\n"
                    + "user.unprivileged: nobody\n"
                    + "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                    + "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 "
                    + "command: udpassociate udpreply connect bind }\n")
        self.proc = subprocess.Popen(["danted", "-f", config, "-p", os.path.join(self.folder, "danted.pid")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("danted stopped: " + self.proc.stderr.read() + self.read_log())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("danted never listened: " + self.read_log())

    def read_log(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def hold_socks_user(case):
    """The proxy's user is one name for the whole machine, and two runs of this test at once
    (from two build trees) would add it, set its password and remove it under each other's
    feet. A lock on a file in the temporary folder keeps them apart: held until the test's
    cleanup has removed the user, and let go by the system if the test dies."""
    lock = open(SOCKS_USER_LOCK, "a")
    case.addCleanup(lock.close)
    fcntl.flock(lock, fcntl.LOCK_EX)


def remove_socks_user():
    if subprocess.run(["id", SOCKS_USER], capture_output=True).returncode == 0:
        subprocess.run(["userdel", SOCKS_USER], check=True, capture_output=True)


def dante_unavailable():
    if not shutil.which("danted"):
        return "danted (Debian package dante-server) is not installed"
    if os.geteuid() != 0:
        return "danted needs root for its privileged user"
    return None


class ThroughDante(unittest.TestCase):
    method = "none"

    def setUp(self):
        why = dante_unavailable()
        if why:
            self.skipTest(why)
        self.dante = Dante(self.method)
        self.addCleanup(self.dante.stop)
        self.peer = udp_peer()
        self.addCleanup(self.peer.close)
        self.peer_text = "127.0.0.1:%d" % self.peer.getsockname()[1]

    def assert_relayed(self, tool):
        """Datagrams go out through dante's relay port and the replies come back unwrapped."""
        tool.send("oob %s through the relay" % self.peer_text)
        data, relay = self.peer.recvfrom(65536)
        self.assertEqual(data, OOB + b"through the relay")
        self.assertEqual(relay[0], "127.0.0.1")
        self.assertNotEqual(relay[1], tool.v4, "arrived from the engine's own port, not the relay's")

        tool.send("pattern %s 1305" % self.peer_text)
        data, _ = self.peer.recvfrom(65536)
        self.assertEqual(data, pattern(1305))

        tool.send("echo_oob 0")
        self.peer.sendto(OOB + b"answer", relay)
        tool.wait_received((self.peer_text, OOB + b"answer"))

    def assert_direct(self, tool):
        tool.send("oob %s direct" % self.peer_text)
        data, sender = self.peer.recvfrom(65536)
        self.assertEqual((data, sender[1]), (OOB + b"direct", tool.v4))


class DanteWithoutAuthentication(ThroughDante):
    def test_association_and_relaying(self):
        tool = start_tool(self, self.dante.port)
        tool.wait_stderr("Opening connection to SOCKS server.\n")
        self.assert_relayed(tool)
        self.assertNotIn("NET_OpenSocks", tool.stderr())

    def test_datagrams_from_others_are_taken_as_they_are(self):
        tool = start_tool(self, self.dante.port, "+echo_oob", "0")
        wrapped_look = b"\x00\x00\x00\x01\x7f\x00\x00\x01\x12\x34" + b"payload"
        self.peer.sendto(wrapped_look, ("127.0.0.1", tool.v4))
        self.assertEqual(tool.received(), [(self.peer_text, wrapped_look)])


class DanteWithUserNames(ThroughDante):
    method = "username"

    def test_no_credentials_are_refused_and_traffic_goes_direct(self):
        tool = start_tool(self, self.dante.port)
        tool.wait_stderr("NET_OpenSocks: request denied\n")
        self.assert_direct(tool)

    def test_wrong_password_fails_authentication(self):
        tool = start_tool(self, self.dante.port, "+set", "net_socksUsername", "nobody",
                          "+set", "net_socksPassword", PASSWORD)
        tool.wait_stderr("NET_OpenSocks: authentication failed\n")
        self.assertNotIn(PASSWORD, tool.stderr())
        self.assert_direct(tool)

    def test_right_password_is_accepted(self):
        if not all(shutil.which(tool) for tool in ("useradd", "userdel", "chpasswd")):
            self.skipTest("useradd, userdel and chpasswd are needed to make the proxy's user")
        # The system user lives only as long as the test; one that an earlier run could not
        # remove (it was killed) goes first.
        hold_socks_user(self)
        remove_socks_user()
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", SOCKS_USER],
                       check=True, capture_output=True)
        self.addCleanup(remove_socks_user)
        subprocess.run(["chpasswd"], input="%s:%s\n" % (SOCKS_USER, PASSWORD), text=True, check=True,
                       capture_output=True)
        tool = start_tool(self, self.dante.port, "+set", "net_socksUsername", SOCKS_USER,
                          "+set", "net_socksPassword", PASSWORD)
        self.assert_relayed(tool)
        self.assertNotIn("NET_OpenSocks", tool.stderr())
        self.assertNotIn(PASSWORD, tool.stderr())


class FakeProxy:
    """A scripted SOCKS5 server for one connection. Each step reads a number of bytes, then
    sends its reply pieces (bytes, or a float to pause that long), and may close."""

    def __init__(self, steps):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.relay = udp_peer()
        self.relay_port = self.relay.getsockname()[1]
        self.steps = steps
        self.received = []
        self.closed_by_engine = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def association_reply(self, code=0, address_type=1, port=None):
        port = self.relay_port if port is None else port
        return bytes([5, code, 0, address_type, 127, 0, 0, 1]) + port.to_bytes(2, "big")

    def _serve(self):
        self.listener.settimeout(15)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(10)
            for want, replies, close in self.steps:
                got = b""
                while len(got) < want:
                    chunk = conn.recv(want - len(got))
                    if not chunk:
                        self.closed_by_engine = True
                        self.received.append(got)
                        return
                    got += chunk
                self.received.append(got)
                for piece in replies:
                    if isinstance(piece, float):
                        time.sleep(piece)
                    else:
                        conn.sendall(piece)
                if close:
                    return
            # Hold the control connection (the association lives with it) until the engine ends.
            try:
                self.closed_by_engine = conn.recv(1) == b""
            except OSError:
                pass

    def close(self):
        self.listener.close()
        self.relay.close()
        self.thread.join(timeout=20)


GREETING = bytes([5, 1, 0])
GREETING_WITH_PASSWORD = bytes([5, 2, 0, 2])


class WithFakeProxy(unittest.TestCase):
    def proxy(self, steps):
        proxy = FakeProxy(steps)
        self.addCleanup(proxy.close)
        return proxy

    def association(self, proxy_steps, *extra):
        proxy = self.proxy(proxy_steps)
        tool = start_tool(self, proxy.port, *extra)
        return proxy, tool

    def test_refusals_print_their_messages(self):
        cases = [
            ("greeting answered FF", [(3, [b"\x05\xff"], True)], "NET_OpenSocks: request denied\n"),
            ("greeting of another version", [(3, [b"\x04\x00"], True)], "NET_OpenSocks: bad response\n"),
            ("greeting cut short", [(3, [b"\x05"], True)], "NET_OpenSocks: bad response\n"),
            ("association denied", [(3, [b"\x05\x00"], False), (10, [b"\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00"], True)],
             "NET_OpenSocks: request denied: 1\n"),
            ("relay given by name", [(3, [b"\x05\x00"], False), (10, [b"\x05\x00\x00\x03\x04host\x00\x50"], True)],
             "NET_OpenSocks: relay address is not IPV4: 3\n"),
            ("association reply cut short", [(3, [b"\x05\x00"], False), (10, [b"\x05\x00\x00\x01\x7f\x00"], True)],
             "NET_OpenSocks: bad response\n"),
        ]
        for name, steps, message in cases:
            with self.subTest(name):
                proxy, tool = self.association(steps)
                tool.wait_stderr(message)
                peer = udp_peer()
                self.addCleanup(peer.close)
                # Without an association IPv4 traffic goes direct.
                tool.send("oob 127.0.0.1:%d direct" % peer.getsockname()[1])
                data, sender = peer.recvfrom(100)
                self.assertEqual((data, sender[1]), (OOB + b"direct", tool.v4))
                self.assertEqual(proxy.received[0], GREETING)
                tool.close()

    def test_user_name_alone_sends_an_empty_password(self):
        proxy = self.proxy([(4, [b"\x05\x02"], False), (8, [b"\x01\x00"], False), (10, [], False)])
        proxy.steps[2] = (10, [proxy.association_reply()], False)
        tool = start_tool(self, proxy.port, "+set", "net_socksUsername", "alice")
        tool.sync()
        time.sleep(0.3)
        self.assertEqual(proxy.received[0], GREETING_WITH_PASSWORD)
        self.assertEqual(proxy.received[1], b"\x01\x05alice\x00")
        association = proxy.received[2]
        self.assertEqual(association[:8], b"\x05\x03\x00\x01\x00\x00\x00\x00")
        self.assertEqual(int.from_bytes(association[8:], "big"), tool.v4)

    def test_authentication_failure(self):
        proxy, tool = self.association([(4, [b"\x05\x02"], False), (3 + 3 + len(PASSWORD), [b"\x01\x01"], True)],
                                       "+set", "net_socksUsername", "bob", "+set", "net_socksPassword", PASSWORD)
        tool.wait_stderr("NET_OpenSocks: authentication failed\n")
        self.assertEqual(proxy.received[1], b"\x01\x03bob" + bytes([len(PASSWORD)]) + PASSWORD.encode())
        self.assertNotIn(PASSWORD, tool.stderr())

    def test_longest_credentials_fit_and_longer_are_refused(self):
        name, password = "n" * 255, "p" * 255
        proxy = self.proxy([(4, [b"\x05\x02"], False), (3 + 255 + 255, [b"\x01\x00"], False), (10, [], False)])
        proxy.steps[2] = (10, [proxy.association_reply()], False)
        tool = start_tool(self, proxy.port, "+set", "net_socksUsername", name, "+set", "net_socksPassword", password)
        tool.sync()
        time.sleep(0.3)
        self.assertEqual(proxy.received[1], b"\x01\xff" + name.encode() + b"\xff" + password.encode())
        self.assertNotIn("NET_OpenSocks", tool.stderr())

        proxy, tool = self.association([(4, [b"\x05\x02"], False), (1, [], False)],
                                       "+set", "net_socksUsername", "n" * 256, "+set", "net_socksPassword", "x")
        tool.wait_stderr("NET_OpenSocks: user name and password may have at most 255 characters each\n")
        proxy.thread.join(timeout=10)
        self.assertTrue(proxy.closed_by_engine)
        self.assertEqual(proxy.received[1], b"")

    def test_replies_split_across_segments_are_read_whole(self):
        proxy = self.proxy([(3, [b"\x05", 0.2, b"\x00"], False), (10, [], False)])
        reply = proxy.association_reply()
        proxy.steps[1] = (10, [reply[:3], 0.2, reply[3:7], 0.2, reply[7:]], False)
        tool = start_tool(self, proxy.port)
        tool.sync()
        time.sleep(0.8)
        peer = udp_peer()
        self.addCleanup(peer.close)
        tool.send("oob 127.0.0.1:%d wrapped" % peer.getsockname()[1])
        data, _ = proxy.relay.recvfrom(100)
        self.assertEqual(data, b"\x00\x00\x00\x01\x7f\x00\x00\x01" + peer.getsockname()[1].to_bytes(2, "big")
                         + OOB + b"wrapped")
        self.assertNotIn("NET_OpenSocks", tool.stderr())

    def test_silent_proxy_times_out(self):
        proxy, tool = self.association([(3, [8.0], True)])
        start = time.time()
        tool.wait_stderr("NET_OpenSocks: recv: WSAETIMEDOUT\n", timeout=20)
        self.assertLess(time.time() - start, 15)

    def test_proxy_that_cannot_be_reached(self):
        port = free_tcp_port()
        tool = start_tool(self, port)
        tool.wait_stderr("NET_OpenSocks: connect: WSAECONNREFUSED\n")
        tool = NetTool("+set", "net_enabled", "1", "+set", "net_port", "-1", "+set", "net_socksEnabled", "1",
                       "+set", "net_socksServer", "::1")
        self.addCleanup(tool.close)
        tool.wait_stderr("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n")

    def relayed_association(self):
        proxy = self.proxy([(3, [b"\x05\x00"], False), (10, [], False)])
        proxy.steps[1] = (10, [proxy.association_reply()], False)
        tool = start_tool(self, proxy.port, "+echo_oob", "0")
        tool.sync()
        time.sleep(0.3)
        return proxy, tool

    def test_wrapping_and_unwrapping(self):
        proxy, tool = self.relayed_association()
        tool.send("pattern 127.0.0.1:4660 1305")
        data, sender = proxy.relay.recvfrom(65536)
        self.assertEqual(len(data), 1315)
        self.assertEqual(data[:10], b"\x00\x00\x00\x01\x7f\x00\x00\x01\x12\x34")
        self.assertEqual(data[10:], pattern(1305))
        self.assertEqual(sender[1], tool.v4)

        engine = ("127.0.0.1", tool.v4)
        header = b"\x00\x00\x00\x01\x0a\x01\x02\x03\x6d\x38"
        proxy.relay.sendto(header + OOB + b"unwrapped", engine)
        for bad in (b"\x00\x00\x01\x01\x0a\x01\x02\x03\x6d\x38fragment 1",
                    b"\x00\x01\x00\x01\x0a\x01\x02\x03\x6d\x38reserved",
                    b"\x00\x00\x00\x03\x0a\x01\x02\x03\x6d\x38by name",
                    b"\x00\x00\x00\x01\x0a\x01",
                    b""):
            proxy.relay.sendto(bad, engine)
        proxy.relay.sendto(header, engine)
        self.assertEqual(tool.received(), [("10.1.2.3:27960", OOB + b"unwrapped"), ("10.1.2.3:27960", b"")])

    def test_longest_datagram_is_wrapped_and_longer_refused(self):
        proxy, tool = self.relayed_association()
        tool.send("oobsize 127.0.0.1:4660 20000")
        data, _ = proxy.relay.recvfrom(65536)
        self.assertEqual(len(data), 10 + 4 + 16380)
        # The longest datagram the engine builds is a 16384-byte message behind its header.
        tool.send("pattern 127.0.0.1:4660 16389")
        tool.wait_stderr("NET_SendPacket: 16389 bytes are too many for the SOCKS relay\n")


if __name__ == "__main__":
    tazu_cli.main()
