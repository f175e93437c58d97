#!/usr/bin/python3
"""One WebSocket client probing the speech server (python3-websockets).

Connects a bystander client (no Origin) and then a client whose handshake
names ORIGIN (none when omitted), sends it a text of SIZE characters and
sees what happens, then checks that the bystander still gets its echo.
Prints one JSON object:
  {"accepted": bool, "http_status": int|null, "echoed": bool,
   "close_code": int|null, "bystander_echoed": bool}
"""
import argparse
import asyncio
import json
import sys

import websockets


async def echoed(ws, text, timeout=10):
    await ws.send(text)
    return await asyncio.wait_for(ws.recv(), timeout) == text


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--origin", default=None)
    parser.add_argument("--size", type=int, default=4)
    args = parser.parse_args()

    result = {"accepted": False, "http_status": None, "echoed": False, "close_code": None,
              "bystander_echoed": False}
    async with websockets.connect(args.url, max_size=None) as bystander:
        try:
            ws = await websockets.connect(args.url, origin=args.origin, max_size=None)
        except websockets.InvalidStatusCode as e:
            result["http_status"] = e.status_code
        else:
            result["accepted"] = True
            try:
                result["echoed"] = await echoed(ws, "x" * args.size)
            except websockets.ConnectionClosed as e:
                result["close_code"] = e.rcvd.code if e.rcvd else None
            await ws.close()
        result["bystander_echoed"] = await echoed(bystander, "still there")
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
