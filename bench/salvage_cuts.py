#!/usr/bin/python3
"""What jwconv --salvage recovers of a document cut at every STEP % of its
length: for each cut, the text characters that the file holds before it (the
text blocks' bytes 32 and above, decoded here from the coded data up to the
last whole element) and those that the salvaged text has (gap markers and
what only the codes make left out), which must be a prefix of the whole
text's.

    bench/salvage_cuts.py JWCONV DOCUMENT [STEP]      (STEP: 5 by default)

Exit status 1 when a cut past the information block is not salvaged, is not
a prefix, or recovers less than 95 %.
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    jwconv, path = sys.argv[1], sys.argv[2]
    step = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    data = open(path, 'rb').read()
    info = subprocess.run([jwconv, '--info', path], capture_output=True, text=True,
                          check=True).stdout
    whole = subprocess.run([jwconv, path], capture_output=True, check=True).stdout.decode()
    heads = {}
    for m in re.finditer(r'^  block \d+ at (\d+): type 0x\w+ \(text\), sequence (\d+)', info, re.M):
        heads[int(m.group(2))] = int(m.group(1))
    # The text blocks in the order of their sequence numbers, as the
    # document writer lists them.
    seqs = sorted(heads)
    info_end = int(re.search(r'^  block 1 at \d+: .*data to (\d+)', info, re.M).group(1))

    def elements(pos):
        """(printable bytes, file position after the element) of each element."""
        length = int.from_bytes(data[pos + 16:pos + 20], 'little')
        made, at = 0, pos + 20
        while made < length:
            b = data[at]
            at += 1
            if b == 0xEE:
                c = data[at]
                at += 1
                if c != 0:
                    count, shift = 0, 0
                    while c & 0x80:
                        count += (c & 0x7F) << shift
                        shift += 7
                        c = data[at]
                        at += 1
                    count += c << shift
                    b = data[at]
                    at += 1
                    n = min(count, length - made)
                    made += n
                    yield (n if b >= 32 else 0), at
                    continue
                b = 0xEE
            made += 1
            yield (1 if b >= 32 else 0), at

    text = [e for s in seqs for e in elements(heads[s])]

    def chars(t):
        for made in ('[date]', '[time]', '#', '\u00a0', '\u00ad'):
            t = t.replace(made, '')
        return re.sub(r'[\n\t\f]', '', t)

    whole_chars = chars(whole)
    faults, rows = 0, []
    with tempfile.TemporaryDirectory() as tmp:
        cut_path = os.path.join(tmp, 'cut.jw')
        k = 1
        while k * step < 100:
            cut = int(len(data) * k * step / 100)
            k += 1
            open(cut_path, 'wb').write(data[:cut])
            run = subprocess.run([jwconv, '--salvage', cut_path], capture_output=True)
            held = sum(n for n, end in text if end <= cut)
            if run.returncode != 0:
                rows.append((cut, held, None))
                if cut >= info_end:
                    faults += 1
                continue
            lines = run.stdout.decode().split('\n')
            got = chars('\n'.join(l for l in lines if not l.startswith('[\u2026 ')))
            if not whole_chars.startswith(got):
                faults += 1
                print('cut at %d: not a prefix of the whole text' % cut)
            rows.append((cut, held, len(got)))
            if held and len(got) * 100 < held * 95:
                faults += 1
    print('%s: %d bytes, %d text blocks' % (os.path.basename(path), len(data), len(seqs)))
    total_held = total_got = 0
    for cut, held, got in rows:
        if got is None:
            print('  cut at %10d: not salvaged (%s)' % (
                cut, 'before the end of the information block' if cut < info_end else 'FAULT'))
            continue
        total_held += held
        total_got += min(got, held)
        print('  cut at %10d: %10d of %10d characters (%5.1f %%)' % (
            cut, got, held, 100.0 * got / held if held else 100.0))
    print('  all cuts: %d of %d characters recovered (%.2f %%)' % (
        total_got, total_held, 100.0 * total_got / total_held if total_held else 100.0))
    sys.exit(1 if faults else 0)


if __name__ == '__main__':
    main()
