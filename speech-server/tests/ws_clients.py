#!/usr/bin/python3
"""WebSocket clients for the speech server tests (python3-websockets).

Connects COUNT clients to URL, prints "ready" once all are connected, then
collects the text messages each one receives until every client has seen
FINALS messages with "final": true, or until TIMEOUT seconds have passed.
With --leave-after N, the last client disconnects after its N-th message.
Prints one JSON object: {"clients": [[message, ...], ...]}.
"""
import argparse
import asyncio
import json
import sys

import websockets


async def collect(ws, finals, leave_after, deadline):
    messages = []
    seen_finals = 0
    loop = asyncio.get_running_loop()
    while seen_finals < finals:
        remaining = deadline - loop.time()
        if remaining <= 0:
            break
        try:
            text = await asyncio.wait_for(ws.recv(), remaining)
        except (asyncio.TimeoutError, websockets.ConnectionClosed):
            break
        messages.append(text)
        try:
            if json.loads(text).get("final") is True:
                seen_finals += 1
        except (ValueError, AttributeError):
            pass
        if leave_after and len(messages) >= leave_after:
            await ws.close()
            break
    return messages


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--count", type=int, default=3)
    parser.add_argument("--finals", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--leave-after", type=int, default=0)
    args = parser.parse_args()

    sockets = [await websockets.connect(args.url, max_size=None) for _ in range(args.count)]
    print("ready", flush=True)
    deadline = asyncio.get_running_loop().time() + args.timeout
    leave = [0] * (args.count - 1) + [args.leave_after]
    results = await asyncio.gather(
        *(collect(ws, args.finals, n, deadline) for ws, n in zip(sockets, leave)))
    for ws in sockets:
        await ws.close()
    print(json.dumps({"clients": results}, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
