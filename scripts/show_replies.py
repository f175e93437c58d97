#!/usr/bin/env python3
"""Reads quor-host output on standard input and prints it for a reader:
log records dimmed out of the way, each reply shown as it came and, below
it, every string of its "data" that is Base64 text decoded to UTF-8. A
signature report is also shown signature by signature, one line a change."""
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


def yes(flag):
    return 'yes' if flag else 'no'


def show_report(entries):
    """The entries of a "signature_report" reply, for a reader."""
    print('  signature report:')
    for i, e in enumerate(entries, 1):
        signer = e.get('Signer') or {}
        who = decoded(signer.get('Subject', '')) or 'no signer named'
        print(f'    #{i} {decoded(e["Field"])!r} by {who}: verified {yes(e["Verifyed"])}, '
              f'revision {e["Revision"]} of {e["Revisions"]}, whole file {yes(e["WholeFile"])}')
        cert = e.get('Certification')
        certified = f', certifies P={cert["P"]}, kept {yes(cert["Kept"])}' if cert else ''
        print(f'       changed after it: {e["Level"]}{certified}')
        for c in e['Changes']:
            pages = ', '.join(str(p) for p in c['Pages']) or '-'
            covered = decoded(c['CoveredBy']) if c['CoveredBy'] else None
            note = f'covered by {covered!r}' if covered else 'NOT covered by a later signature'
            print(f'       revision {c["Revision"]}: {c["Kind"]}, pages {pages}; {note}')


def is_report(data):
    return isinstance(data, list) and data and all(isinstance(e, dict) and 'Changes' in e for e in data)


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
    if is_report(reply.get('data')):
        show_report(reply['data'])
