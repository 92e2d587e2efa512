#!/usr/bin/env python3
"""Makes KESHDRAVO's factory presets, in each format's own preset files, from presets/factory.json.

    make_presets.py lv2 TABLE BUNDLE PLUGIN_URI      # presets.ttl in the LV2 bundle, listed in its manifest.ttl
    make_presets.py vst3 TABLE FOLDER CLASS_ID       # one NAME.vstpreset per preset in FOLDER

Every preset carries the plug-in's own saved state: JUCE's envelope ("VC2!", the text length, the
XML text, a zero byte) around <KESHDRAVO> with one PARAM per parameter, the values written as the
table has them. An LV2 host hands that block to the plug-in as the state string JUCE's LV2 wrapper
restores from; a VST3 host hands the 'Comp' chunk to the component's setState, which is the block
followed by the private-data trailer JUCE's VST3 wrapper adds.

Running it again rewrites the same files: the manifest keeps one copy of the preset entries.
"""

import json
import os
import re
import struct
import sys
from xml.sax.saxutils import quoteattr

STATE_MAGIC = 0x21324356  # "VC2!" read as a little-endian number
STATE_ROOT = "KESHDRAVO"
MANIFEST_BEGIN = "# Factory presets (made by presets/make_presets.py)"
MANIFEST_END = "# End of factory presets"


def read_table(path):
    """The presets, each with a name, a description and the same complete set of values."""
    with open(path, encoding="utf-8") as f:
        presets = json.load(f)["presets"]

    if not presets:
        raise SystemExit(f"{path}: no presets")

    ids = set(presets[0]["values"])
    names = set()

    for preset in presets:
        name = preset["name"]

        if not name.strip() or not preset["description"].strip():
            raise SystemExit(f"{path}: every preset needs a name and a description")
        if re.search(r'[/\\:"\x00-\x1f]', name) or name.startswith("."):
            raise SystemExit(f"{path}: '{name}' cannot be a file name")
        if name.lower() in names:
            raise SystemExit(f"{path}: the name '{name}' is used twice")
        if set(preset["values"]) != ids:
            raise SystemExit(f"{path}: '{name}' does not set the same parameters as '{presets[0]['name']}'")
        if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in preset["values"].values()):
            raise SystemExit(f"{path}: '{name}' has a value that is not a number")

        names.add(name.lower())

    return presets


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def state_block(preset):
    """The block the plug-in's getStateInformation writes: JUCE's envelope around the XML."""
    params = "".join(f"<PARAM id={quoteattr(pid)} value=\"{value!r}\"/>"
                     for pid, value in sorted(preset["values"].items()))
    text = f"<?xml version=\"1.0\" encoding=\"UTF-8\"?> <{STATE_ROOT}>{params}</{STATE_ROOT}>".encode("utf-8")
    return struct.pack("<II", STATE_MAGIC, len(text)) + text + b"\0"


# JUCE's own base64 (MemoryBlock::toBase64Encoding): the byte count, a dot, then six bits per
# character taken from the lowest bits up, in its own alphabet.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(chars))


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    with open(path, "wb") as f:
        f.write(data)


def ttl_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_lv2(presets, bundle, plugin_uri):
    state_key = plugin_uri + ":StateString"
    preset_uris = [f"{plugin_uri}/presets/{slug(p['name'])}" for p in presets]

    ttl = ["@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .",
           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .",
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .",
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .",
           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .",
           "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .", "",
           # The key the presets' states are stored under is described, so hosts and validators
           # know what it is.
           f"<{state_key}>",
           "    a rdf:Property ;",
           '    rdfs:label "plug-in state" ;',
           "    rdfs:comment \"The plug-in's whole saved state, as the base64 text of its state block.\" ;",
           "    rdfs:range xsd:string .", ""]

    for preset, uri in zip(presets, preset_uris):
        ttl += [f"<{uri}>",
                "    a pset:Preset ;",
                f"    lv2:appliesTo <{plugin_uri}> ;",
                f"    rdfs:label {ttl_string(preset['name'])} ;",
                f"    rdfs:comment {ttl_string(preset['description'])} ;",
                "    state:state [",
                f"        <{state_key}> {ttl_string(juce_base64(state_block(preset)))}",
                "    ] .", ""]

    write_if_changed(os.path.join(bundle, "presets.ttl"), "\n".join(ttl).encode("utf-8"))

    # The manifest is JUCE's, rewritten on every link; the entries go after its own.
    manifest_path = os.path.join(bundle, "manifest.ttl")
    with open(manifest_path, encoding="utf-8") as f:
        manifest = f.read()

    # JUCE lists the plug-in's one program as a preset too; restoring it changes nothing, so
    # the menu would offer a preset that does not do what it says.
    manifest = re.sub(r"<" + re.escape(plugin_uri) + r":preset[0-9]+>\n.*?\] \.\n\n?", "", manifest, flags=re.S)
    manifest = re.sub(r"\n*" + re.escape(MANIFEST_BEGIN) + r".*?" + re.escape(MANIFEST_END) + r"\n",
                      "\n", manifest, flags=re.S).rstrip("\n") + "\n"
    entries = [f"\n{MANIFEST_BEGIN}"]

    for uri in preset_uris:
        # Full names, so the entries stand whatever prefixes the manifest declares.
        entries += [f"<{uri}>",
                    "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;",
                    f"\t<http://lv2plug.in/ns/lv2core#appliesTo> <{plugin_uri}> ;",
                    "\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <presets.ttl> .", ""]

    entries.append(MANIFEST_END + "\n")
    write_if_changed(manifest_path, (manifest + "\n".join(entries)).encode("utf-8"))


def vst3_private_trailer():
    """What JUCE's VST3 wrapper appends to the plug-in's block: eight zero bytes, its private tree
    (a ValueTree "JUCEPrivateData" with Bypass = false, in ValueTree::writeToStream's format),
    that tree's size as 64 bits and the marker text."""
    tree = (b"JUCEPrivateData\0"   # type name
            + b"\x01\x01"         # one property (a compressed int: one byte, value 1)
            + b"Bypass\0"
            + b"\x01\x01\x03"     # the var: its size (a compressed int, 1), the marker of false
            + b"\x00")            # no children
    return struct.pack("<q", 0) + tree + struct.pack("<q", len(tree)) + b"JUCEPrivateData"


def vstpreset(preset, class_id):
    """A VST3 preset file: header, the component's state, the meta information, the chunk list."""
    component = state_block(preset) + vst3_private_trailer()
    attributes = [("MediaType", "VstPreset"), ("PlugInName", "KESHDRAVO"),
                  ("PlugInCategory", "Fx|Pitch Shift"), ("Name", preset["name"])]
    info = ('<?xml version="1.0" encoding="utf-8"?>\n<MetaInfo>\n'
            + "".join(f'\t<Attr id={quoteattr(k)} value={quoteattr(v)} type="string" flags="writeProtected"/>\n'
                      for k, v in attributes)
            + "</MetaInfo>\n").encode("utf-8")

    header_size = 4 + 4 + 32 + 8
    chunks = [(b"Comp", component), (b"Info", info)]
    body, entries, offset = b"", b"", header_size

    for chunk_id, data in chunks:
        entries += chunk_id + struct.pack("<qq", offset, len(data))
        body += data
        offset += len(data)

    header = b"VST3" + struct.pack("<i", 1) + class_id.encode("ascii") + struct.pack("<q", offset)
    return header + body + b"List" + struct.pack("<i", len(chunks)) + entries


def write_vst3(presets, folder, class_id):
    if not re.fullmatch(r"[0-9A-F]{32}", class_id):
        raise SystemExit(f"the class ID must be 32 upper-case hex digits, not '{class_id}'")

    os.makedirs(folder, exist_ok=True)
    wanted = {p["name"] + ".vstpreset" for p in presets}

    # A preset renamed in the table leaves no stale file behind.
    for stale in set(f for f in os.listdir(folder) if f.endswith(".vstpreset")) - wanted:
        os.remove(os.path.join(folder, stale))

    for preset in presets:
        write_if_changed(os.path.join(folder, preset["name"] + ".vstpreset"), vstpreset(preset, class_id))


def main(args):
    if len(args) != 4 or args[0] not in ("lv2", "vst3"):
        raise SystemExit(__doc__)

    kind, table, target, identity = args
    presets = read_table(table)

    if kind == "lv2":
        write_lv2(presets, target, identity)
    else:
        write_vst3(presets, target, identity)


if __name__ == "__main__":
    main(sys.argv[1:])
