#!/usr/bin/env python3
"""Reads every sample image through libqvdtkhlpr.so (the default engine),
ZXing-cpp called directly with its default hints, and zbarimg, each read in a
child process of its own, and prints per folder: images read by each and by
ZXing-cpp or ZBar, false positives, aborted reads and time per image.

Usage: barcode_samples.py BUILD-DIR [SAMPLES-DIR] [--rounds N]

A sample folder holds images, each beside a .txt with the text the symbol
carries; falsepositives-* folders hold images without any symbol. The engine
must give that text exactly. ZXing-cpp and ZBar texts are brought to the same
form first (UPC-A and UPC-E as 13-digit EAN numbers, DataBar element strings
without parentheses, Codabar start and stop characters optional). Times: the
read alone (not the image loading), in-process for the engine and ZXing-cpp
(median over the rounds), the whole zbarimg run for ZBar (with loading).
"""
import argparse
import base64
import json
import os
import statistics
import subprocess
import time
import xml.etree.ElementTree as ET

ZBAR_NS = '{http://zbar.sourceforge.net/2008/barcode}'


def upce_as_ean13(d):
    if len(d) != 8:
        return d
    m = d[1:7]
    if m[5] in '012':
        body = m[0:2] + m[5] + '0000' + m[2:5]
    elif m[5] == '3':
        body = m[0:3] + '00000' + m[3:5]
    elif m[5] == '4':
        body = m[0:4] + '00000' + m[4]
    else:
        body = m[0:5] + '0000' + m[5]
    return '0' + d[0] + body + d[7]


def peer_matches(fmt, text, expected):
    """A ZXing-cpp or ZBar reading brought to the samples' form."""
    if fmt in ('UPC-A', 'UPCA') and len(text) == 12:
        text = '0' + text
    elif fmt in ('UPC-E', 'UPCE'):
        text = upce_as_ean13(text)
    elif fmt.startswith('DataBar'):
        text = text.replace('(', '').replace(')', '')
    if text == expected:
        return True
    return fmt == 'Codabar' and len(expected) > 2 and text == expected[1:-1]


def run(args, timeout=120):
    """(exit status or -signal, stdout, wall seconds); a timeout counts as an abort."""
    start = time.monotonic()
    try:
        p = subprocess.run(args, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, time.monotonic() - start
    except subprocess.TimeoutExpired:
        return -9, b'', time.monotonic() - start


def read_bridge(tool, engine, image):
    rc, out, _ = run([tool, 'bridge', engine, image])
    if rc != 0:
        return rc, [], None
    r = json.loads(out.decode('utf-8', 'replace'))
    return 0, [('engine', i['value']) for i in r['items']], r['us'] / 1000.0


def read_zxing(tool, image):
    rc, out, _ = run([tool, 'zxing', image])
    if rc != 0:
        return rc, [], None
    r = json.loads(out.decode('utf-8', 'replace'))
    return 0, [(i['format'], i['text']) for i in r['items']], r['us'] / 1000.0


def read_zbar(image):
    rc, out, seconds = run(['zbarimg', '-q', '--xml', image])
    if rc < 0:
        return rc, [], None
    items = []
    try:
        for s in ET.fromstring(out.decode('utf-8', 'replace')).iter(ZBAR_NS + 'symbol'):
            d = s.find(ZBAR_NS + 'data')
            raw = d.text or ''
            data = base64.b64decode(raw.strip()) if d.get('format') == 'base64' else \
                raw.strip('\n').encode()
            items.append((s.get('type'), data.decode('utf-8', 'replace')))
    except ET.ParseError:
        pass
    return 0, items, seconds * 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('samples', nargs='?')
    ap.add_argument('--rounds', type=int, default=1)
    a = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    samples = a.samples or os.path.join(root, '..', 'shared', 'barcode-samples')
    tool = os.path.join(a.build, 'bin', 'barcode_sample_read')
    engine = os.path.join(a.build, 'bin', 'libDTKBarReader.so')
    peers = ('engine', 'zxing', 'zbar')
    rows = []
    for folder in sorted(os.listdir(samples)):
        path = os.path.join(samples, folder)
        if not os.path.isdir(path):
            continue
        row = {'folder': folder, 'images': 0, 'either': 0, 'missed': 0, 'pairs': []}
        for p in peers:
            row.update({p: 0, p + '_fp': 0, p + '_abort': 0, p + '_ms': []})
        for name in sorted(os.listdir(path)):
            if name.endswith('.txt'):
                continue
            image = os.path.join(path, name)
            txt = os.path.splitext(image)[0] + '.txt'
            expected = open(txt, encoding='utf-8', errors='replace', newline='').read() \
                if os.path.exists(txt) else None
            row['images'] += 1
            times = {p: [] for p in peers}
            results = {}
            # Interleaved rounds: the engine and its peers on the same image
            # one after the other, so that load on the machine hits all alike.
            for _ in range(a.rounds):
                for p, reader in (('engine', lambda: read_bridge(tool, engine, image)),
                                  ('zxing', lambda: read_zxing(tool, image)),
                                  ('zbar', lambda: read_zbar(image))):
                    rc, items, ms = reader()
                    results[p] = (rc, items)
                    if ms is not None:
                        times[p].append(ms)
            read = {}
            for p in peers:
                rc, items = results[p]
                row[p + '_abort'] += rc < 0
                if expected is None:
                    row[p + '_fp'] += bool(items)
                    read[p] = False
                elif p == 'engine':
                    read[p] = any(t == expected for _, t in items)
                else:
                    read[p] = any(peer_matches(f, t, expected) for f, t in items)
                row[p] += read[p]
                if times[p]:
                    row[p + '_ms'].append(statistics.median(times[p]))
            row['either'] += read['zxing'] or read['zbar']
            row['missed'] += (read['zxing'] or read['zbar']) and not read['engine']
            if times['engine'] and times['zxing']:
                row['pairs'].append((statistics.median(times['engine']),
                                     statistics.median(times['zxing'])))
        rows.append(row)

    def ms(values):
        return '%.1f' % (sum(values) / len(values)) if values else '-'

    head = ('folder', 'images', 'engine', 'ZXing', 'ZBar', 'either', 'either, not engine',
            'false pos. E/X/Z',
            'aborts E/X/Z', 'ms/img E', 'X', 'Z')
    print('| ' + ' | '.join(head) + ' |')
    print('|' + '---|' * len(head))
    total = {'folder': 'total', 'images': 0, 'either': 0, 'missed': 0, 'pairs': []}
    for p in peers:
        total.update({p: 0, p + '_fp': 0, p + '_abort': 0, p + '_ms': []})
    for row in rows + [total]:
        if row is not total:
            for k, v in row.items():
                if k != 'folder':
                    total[k] += v
        print('| ' + ' | '.join([
            row['folder'], str(row['images']), str(row['engine']), str(row['zxing']),
            str(row['zbar']), str(row['either']), str(row['missed']),
            '/'.join(str(row[p + '_fp']) for p in peers),
            '/'.join(str(row[p + '_abort']) for p in peers),
            ms(row['engine_ms']), ms(row['zxing_ms']), ms(row['zbar_ms'])]) + ' |')
    # The ratio over the images both read to the end (ZXing-cpp aborts on some).
    e = sum(p[0] for p in total['pairs'])
    x = sum(p[1] for p in total['pairs'])
    if x > 0:
        print('\nengine time / ZXing-cpp time over the %d images both read to the end: '
              '%.1f ms / %.1f ms = %.2f' % (len(total['pairs']), e, x, e / x))


if __name__ == '__main__':
    main()
