#!/usr/bin/env python3
"""Corrects the LV2 description JUCE 7.0.5 writes for KESHDRAVO (dsp.ttl, and beside it
manifest.ttl and ui.ttl), so that hosts read every parameter as it is and lv2_validate finds
nothing wrong.

dsp.ttl
1. Scale points. JUCE describes a choice parameter with its range in the parameter's own unit
   (lv2:minimum 0, lv2:maximum 11 for the key) but writes each choice's rdf:value as a position
   from 0 to 1, so a host would label and offer the choices at the wrong values (all but the
   first near index 0). The plug-in reads the value a host sends in the parameter's own unit.
   Each scale point becomes minimum + index * (maximum - minimum) / (count - 1).
2. Kinds of parameter. JUCE marks switches and choices with lv2:portProperty (toggled,
   enumeration), which belongs to ports only: parameters say it with their range instead. A
   switch becomes rdfs:range atom:Bool and a choice atom:Int; both keep their scale points
   (the labels), minimum, maximum and default.
3. The maker's e-mail. Without one JUCE writes "foaf:mbox <>", which hosts read as the address
   of dsp.ttl itself; the empty entry is dropped.
4. The plug-in is also a doap:Project, the kind of thing its doap:maintainer and doap:release
   describe.
5. The preset property JUCE stores a program index under (<URI:Program>, see manifest.ttl) is
   described, so hosts and validators know what it is.

ui.ttl
6. ui:noUserResize is a feature, not extension data, and opts:interface is extension data, not
   a feature: each is dropped from the list it does not belong to (the UI keeps offering
   opts:interface as extension data).

Running it twice changes nothing more.

    python3 cmake/lv2_description.py path/to/KESHDRAVO.lv2/dsp.ttl
"""

import os
import re
import sys

NUMBER = r"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)"
PORT_PROPERTY_LINE = re.compile(r"\n[ \t]*lv2:portProperty\s+([^;.]*?)\s*;")
PROGRAM_PROPERTY = re.compile(r"<([^<>\s]+:Program)>")


def fix_scale_points(block):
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


def fix_parameter_kind(block):
    """A parameter's switch or choice said with its range rather than port properties."""
    if "a lv2:Parameter" not in block:
        return block

    properties = PORT_PROPERTY_LINE.search(block)

    if not properties:
        return block

    kinds = [p.strip() for p in properties.group(1).split(",")]
    block = block[:properties.start()] + block[properties.end():]

    if "lv2:toggled" in kinds:
        return block.replace("rdfs:range atom:Float", "rdfs:range atom:Bool")

    if "lv2:enumeration" in kinds:
        return block.replace("rdfs:range atom:Float", "rdfs:range atom:Int")

    return block


def fix_plugin_kind(block):
    """The plug-in's description also names it a doap:Project."""
    if "doap:maintainer" not in block or "doap:Project" in block:
        return block

    return re.sub(r"(\n\ta lv2:\w*Plugin)(\s*;)", r"\1 , doap:Project\2", block, count=1)


def program_property_description(uri):
    return ("<" + uri + ">\n"
            "\ta rdf:Property ;\n"
            "\trdfs:label \"program\" ;\n"
            "\trdfs:comment \"The index of the plug-in's program that a preset selects.\" ;\n"
            "\trdfs:range xsd:int .\n")


def fix_dsp(text, program_uris):
    blocks = text.split("\n\n")
    blocks = [fix_plugin_kind(fix_parameter_kind(fix_scale_points(b))) for b in blocks]
    fixed = "\n\n".join(blocks)
    fixed = re.sub(r"\n[ \t]*foaf:mbox <> ;", "", fixed)

    for uri in program_uris:
        if "<" + uri + ">\n\ta rdf:Property" not in fixed:
            fixed = fixed.rstrip("\n") + "\n\n" + program_property_description(uri)

    return fixed


def remove_from_list(text, predicate, item):
    """Drops one object from a "predicate a , b , c ;" list; the predicate goes with its last
    object."""
    pattern = re.compile(r"(\t" + re.escape(predicate) + r"\s+)([^;.]*?)(\s*[;.])")

    def without(match):
        items = [i.strip() for i in match.group(2).split(",")]
        kept = [i for i in items if i != item]

        if kept == items:
            return match.group(0)

        if not kept:
            return ""

        return match.group(1) + " ,\n\t\t".join(kept) + match.group(3)

    fixed = pattern.sub(without, text)
    # A list that lost everything leaves its separator: "; ;" or "\n\n;" become one.
    return re.sub(r";\s*\n\s*;", ";", fixed)


def fix_ui(text):
    text = remove_from_list(text, "lv2:extensionData", "ui:noUserResize")
    return remove_from_list(text, "lv2:optionalFeature", "opts:interface")


def rewrite(path, fix):
    if not os.path.exists(path):
        return

    with open(path, encoding="utf-8") as f:
        text = f.read()

    fixed = fix(text)

    if fixed != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(fixed)


def main(dsp_path):
    bundle = os.path.dirname(os.path.abspath(dsp_path))
    program_uris = []

    manifest = os.path.join(bundle, "manifest.ttl")
    if os.path.exists(manifest):
        with open(manifest, encoding="utf-8") as f:
            program_uris = sorted(set(PROGRAM_PROPERTY.findall(f.read())))

    rewrite(dsp_path, lambda text: fix_dsp(text, program_uris))
    rewrite(os.path.join(bundle, "ui.ttl"), fix_ui)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: lv2_description.py DSP_TTL")
    main(sys.argv[1])
