#!/usr/bin/env python3
"""Corrects two things in the LV2 description (dsp.ttl) JUCE 7.0.5 writes for KESHDRAVO.

1. Scale points. JUCE 7.0.5's LV2 wrapper describes a choice parameter with its range in the parameter's own unit
(lv2:minimum 0, lv2:maximum 11 for the key) but writes each choice's rdf:value as a position
from 0 to 1, so an LV2 host would label and offer the choices at the wrong values (all but the
first near index 0). The plug-in itself reads the value a host sends in the parameter's own unit.
This rewrites each scale point of a parameter to minimum + index * (maximum - minimum) / (count - 1),
which is what the plug-in expects; switches (0..1) keep their values.

2. The maker's e-mail. Without one JUCE writes "foaf:mbox <>", which hosts read as the address
of dsp.ttl itself (lv2info shows it as the author's e-mail); the empty entry is dropped.

Running it twice changes nothing more.

    python3 cmake/lv2_description.py path/to/KESHDRAVO.lv2/dsp.ttl
"""

import re
import sys

NUMBER = r"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"


def fix_block(block):
    """The scale points of one parameter's description, at the parameter's own values."""
    if "lv2:scalePoint" not in block:
        return block

    minimum = re.search(r"lv2:minimum\s+" + NUMBER, block)
    maximum = re.search(r"lv2:maximum\s+" + NUMBER, block)
    values = [float(v) for v in re.findall(r"rdf:value\s+" + NUMBER, block)]

    if not minimum or not maximum or len(values) < 2:
        return block

    low, high = float(minimum.group(1)), float(maximum.group(1))
    first, last = min(values), max(values)

    if last <= first:
        return block

    count = len(values)

    def own_value(match):
        index = round((float(match.group(1)) - first) / (last - first) * (count - 1))
        value = low + index * (high - low) / (count - 1)
        return "rdf:value " + format(value, ".9g")

    return re.sub(r"rdf:value\s+" + NUMBER, own_value, block)


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()

    fixed = "\n\n".join(fix_block(block) for block in text.split("\n\n"))
    fixed = re.sub(r"\n[ \t]*foaf:mbox <> ;", "", fixed)

    if fixed != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(fixed)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: lv2_description.py DSP_TTL")
    main(sys.argv[1])
