"""The lab's XML-RPC API as lava-compare calls it: the token in a header, a time limit on every call,
job logs decoded into a file as they arrive.

A lab that accepts a connection and never answers, or answers a byte at a
time, meets the limit inside the call: the socket waits no longer than the
time left, and the time left is checked between the pieces of the answer.
A job's log comes in base64; it is decoded piece by piece into an unnamed
temporary file, so that a log of any size costs its size on disk and a
piece of it in memory.
"""

import base64
import binascii
import tempfile
import time
import xmlrpc.client

PIECE = 1 << 16


class AnswerError(Exception):
    """The lab answered something that is not what the call returns."""


class LogFile:
    """A base64 value of an answer, decoded into a temporary file; .file is at its start once whole."""

    def __init__(self):
        self.file = tempfile.TemporaryFile()
        self._rest = b""

    def feed(self, text):
        try:
            data = self._rest + "".join(text.split()).encode("ascii")
            whole = len(data) - len(data) % 4
            self.file.write(base64.b64decode(data[:whole], validate=True))
        except (UnicodeEncodeError, binascii.Error) as e:
            raise AnswerError("a base64 value that is not base64 (%s)" % e)
        self._rest = data[whole:]

    def finish(self):
        if self._rest:
            raise AnswerError("a base64 value cut short")
        self.file.seek(0)


class _Unmarshaller(xmlrpc.client.Unmarshaller):
    """xmlrpc.client's, with every base64 value a LogFile instead of bytes held whole."""

    def __init__(self):
        super().__init__()
        self._log = None

    def start(self, tag, attrs):
        super().start(tag, attrs)
        if tag == "base64":
            self._log = LogFile()

    def data(self, text):
        if self._log is not None:
            self._log.feed(text)
        else:
            super().data(text)

    def end(self, tag):
        if tag == "base64" and self._log is not None:
            log, self._log = self._log, None
            log.finish()
            self.append(log)
            self._value = 0
            return None
        return super().end(tag)


class _LabCalls:
    """Basic authentication in a header (so that no URL, nor error message, holds the token), a time
    limit on every call, and answers read in pieces."""

    # An answer gzipped whole would have to be held whole to be unpacked.
    accept_gzip_encoding = False

    def __init__(self, user, token, call_timeout_s):
        super().__init__()
        self._header = "Basic " + base64.b64encode(("%s:%s" % (user, token)).encode()).decode()
        self.call_timeout_s = call_timeout_s
        self.deadline = None        # a monotonic time no call may outlast, when set
        self._call_ends = None
        self._sock = None

    def send_headers(self, connection, headers):
        super().send_headers(connection, headers)
        connection.putheader("Authorization", self._header)

    def request(self, host, handler, request_body, verbose=False):
        self._call_ends = time.monotonic() + self.call_timeout_s
        if self.deadline is not None:
            self._call_ends = min(self._call_ends, self.deadline)
        return super().request(host, handler, request_body, verbose)

    def time_left(self):
        left = self._call_ends - time.monotonic()
        if left <= 0:
            raise TimeoutError("the lab did not answer in time (%g s a call)" % self.call_timeout_s)
        return left

    def make_connection(self, host):
        connection = super().make_connection(host)
        connection.timeout = self.time_left()
        if connection.sock is not None:
            connection.sock.settimeout(connection.timeout)
        if not getattr(connection, "bench_vm_connect", None):
            connect = connection.connect

            def connected():
                connect()
                # The answer of a connection that closes after it holds the
                # socket alone: kept here, to limit its every read.
                self._sock = connection.sock
            connection.connect = connection.bench_vm_connect = connected
        self._sock = connection.sock
        return connection

    def getparser(self):
        unmarshaller = _Unmarshaller()
        return xmlrpc.client.ExpatParser(unmarshaller), unmarshaller

    def parse_response(self, response):
        if response.getheader("Content-Encoding", "identity") != "identity":
            raise AnswerError("an answer in the encoding %r" % response.getheader("Content-Encoding"))
        parser, unmarshaller = self.getparser()
        while True:
            left = self.time_left()
            if self._sock is not None:
                self._sock.settimeout(left)
            data = response.read1(PIECE)
            if not data:
                break
            parser.feed(data)
        parser.close()
        return unmarshaller.close()


class LabTransport(_LabCalls, xmlrpc.client.Transport):
    pass


class SafeLabTransport(_LabCalls, xmlrpc.client.SafeTransport):
    pass
