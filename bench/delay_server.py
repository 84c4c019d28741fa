#!/usr/bin/env python3
# A loopback HTTP/1.1 server for the benchmarks of several downloads at once: it serves the
# files of a folder, waiting a fixed time before each answer (a stand-in for a server some
# milliseconds away), with keep-alive, Content-Length and Last-Modified. Only 127.0.0.0/8.
# Usage: delay_server.py FOLDER DELAY_MS [PORT_FILE]   (the chosen port goes to PORT_FILE)
import asyncio
import email.utils
import os
import sys

folder, delay = sys.argv[1], int(sys.argv[2]) / 1000.0
port_file = sys.argv[3] if len(sys.argv) > 3 else None
cache = {}


def body_of(path):
    if path not in cache:
        full = os.path.realpath(os.path.join(folder, path.lstrip("/")))
        if not full.startswith(os.path.realpath(folder) + os.sep) or not os.path.isfile(full):
            cache[path] = None
        else:
            with open(full, "rb") as f:
                cache[path] = (f.read(), email.utils.formatdate(os.path.getmtime(full), usegmt=True))
    return cache[path]


async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            headers = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
            close = headers.get("connection", "").lower() == "close" or version == "HTTP/1.0"
            await asyncio.sleep(delay)
            found = body_of(target.split("?", 1)[0])
            if found is None:
                body, status, extra = b"not found\n", "404 Not Found", ""
            else:
                body, status, extra = found[0], "200 OK", "Last-Modified: %s\r\n" % found[1]
            answer = "HTTP/1.1 %s\r\nContent-Length: %d\r\n%s%s\r\n" % (
                status, len(body), extra, "Connection: close\r\n" if close else "")
            writer.write(answer.encode("latin-1") + (body if method != "HEAD" else b""))
            await writer.drain()
            if close:
                break
    except (asyncio.IncompleteReadError, ConnectionError, ValueError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=256)
    port = server.sockets[0].getsockname()[1]
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


asyncio.run(main())
