#!/usr/bin/env python3
"""Reads quor-host output on standard input and prints it for a reader:
log records dimmed out of the way, each reply shown as it came and, below
it, every string of its "data" that is Base64 text decoded to UTF-8."""
import base64
import binascii
import json
import re
import sys

B64 = re.compile(r'^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$')


def decoded(value):
    if isinstance(value, str) and value and B64.match(value) and not value.isdigit():
        try:
            return base64.b64decode(value, validate=True).decode('utf-8')
        except (binascii.Error, UnicodeDecodeError):
            return None
    return None


def walk(value, path, out):
    if isinstance(value, list):
        for i, v in enumerate(value):
            walk(v, f'{path}[{i}]', out)
    elif isinstance(value, dict):
        for k, v in value.items():
            walk(v, f'{path}.{k}', out)
    else:
        text = decoded(value)
        if text is not None:
            out.append(f'    {path} = {json.dumps(text, ensure_ascii=False)}')


for line in sys.stdin:
    line = line.rstrip('\n')
    if not line.startswith('{'):
        print(f'  (log) {line}')
        continue
    print(f'reply: {line}')
    try:
        reply = json.loads(line)
    except ValueError:
        continue
    out = []
    walk(reply.get('data'), 'data', out)
    if out:
        print('  decoded from Base64:')
        print('\n'.join(out))
