#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora: saved states in the format the plug-in writes,
update answers, settings documents and parameter texts, plus every hostile input we have met.

Usage: fuzz/make_seeds.py   (rewrites the files it owns under fuzz/corpus/, leaves the rest alone)
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(corpus, name, data):
    folder = os.path.join(HERE, "corpus", corpus)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- saved state: "VC2!", the text length (little-endian), the XML on one line, a zero byte ---
def block(text, length=None):
    raw = text.encode("utf-8")
    return b"VC2!" + struct.pack("<i", len(raw) if length is None else length) + raw + b"\0"


DEFAULTS = {
    "cust0": "1.0", "cust1": "0.0", "cust10": "1.0", "cust11": "0.0", "cust2": "1.0", "cust3": "1.0",
    "cust4": "0.0", "cust5": "1.0", "cust6": "0.0", "cust7": "1.0", "cust8": "0.0", "cust9": "1.0",
    "detune": "12.0", "drive": "0.3499999940395355", "envmod": "0.4000000059604645", "glide": "60.0",
    "key": "9.0", "match": "1.0", "mix": "1.0", "output": "0.0", "reso": "3.0", "scale": "0.0",
    "sub": "0.4000000059604645", "synth": "0.6000000238418579", "tone": "2500.0", "tune": "0.0",
    "verb": "0.25",
}


def state(values):
    params = "".join('<PARAM id="%s" value="%s"/>' % (k, values[k]) for k in sorted(values))
    return '<?xml version="1.0" encoding="UTF-8"?> <KESHDRAVO>' + params + "</KESHDRAVO>"


write("state_restore", "saved-default", block(state(DEFAULTS)))
write("state_restore", "saved-tuned-hard", block(state(dict(DEFAULTS, tune="1.0", key="3.0", scale="2.0", glide="0.0", mix="0.3"))))
write("state_restore", "saved-extremes", block(state(dict(DEFAULTS, tone="12000.0", reso="8.0", output="-24.0", drive="1.0", verb="1.0"))))
write("state_restore", "few-params", block('<KESHDRAVO><PARAM id="mix" value="0.2"/><PARAM id="key" value="3"/></KESHDRAVO>'))
write("state_restore", "nan-and-inf", block('<KESHDRAVO><PARAM id="mix" value="nan"/><PARAM id="tone" value="inf"/><PARAM id="glide" value="-1e39"/></KESHDRAVO>'))
write("state_restore", "length-beyond-block", block('<KESHDRAVO><PARAM id="mix" value="0.2"/></KESHDRAVO>', 1 << 30))
write("state_restore", "negative-length", block("<KESHDRAVO/>", -5))
# A DOCTYPE whose entity refers to itself: JUCE's reader expands it until the stack runs out.
write("state_restore", "doctype-self-entity",
      block('<!DOCTYPE KESHDRAVO [<!ENTITY a "&a;">]><KESHDRAVO><PARAM id="mix" value="&a;"/></KESHDRAVO>'))
write("state_restore", "doctype-chained-entity",
      block('<!DOCTYPE KESHDRAVO [<!ENTITY a "&xa;">]><KESHDRAVO><PARAM id="mix" value="&a;"/></KESHDRAVO>'))
write("state_restore", "doctype-benign-entity",
      block('<!DOCTYPE KESHDRAVO [<!ENTITY b "0.3">]><KESHDRAVO><PARAM id="mix" value="&b;"/></KESHDRAVO>'))
write("state_restore", "nested-elements", block("<KESHDRAVO>" + "<a>" * 300 + "</a>" * 300 + "</KESHDRAVO>"))
# The parameter tree reads a value from any child with an id; JUCE's number reader overflows an
# int on an exponent of ten digits or more.
write("state_restore", "long-exponent-in-another-element",
      block('<KESHDRAVO><EXTRA id="tone" value="1e99999999999"/><PARAM id="mix" value="nan"/></KESHDRAVO>'))
# Restoring and saving searched attributes linearly: these took seconds to restore and again on
# every save, and the last two were accepted although their save could never be opened again.
write("state_restore", "many-attributes-1mb",
      block('<KESHDRAVO><PARAM id="mix" value="0.2"/><EXTRA' + "".join(' a%d=""' % i for i in range(100000)) + "/></KESHDRAVO>"))
write("state_restore", "huge-attribute-value",
      block('<KESHDRAVO><PARAM id="mix" value="0.2"/><EXTRA note="' + "x" * 1000000 + '"/></KESHDRAVO>'))
write("state_restore", "attributes-past-the-limit",
      block('<KESHDRAVO><PARAM id="mix" value="0.2"/><EXTRA' + "".join(' a%d=""' % i for i in range(1025)) + "/></KESHDRAVO>"))
write("state_restore", "saved-longer-than-read",
      block('<KESHDRAVO><PARAM id="mix" value="0.2"/><EXTRA pad="' + ">" * 30000 + '"/></KESHDRAVO>'))
write("state_restore", "missing-parameters-past-the-length",
      block('<KESHDRAVO><PARAM id="mix" value="0.2"/><EXTRA pad="' + "x" * 65300 + '"/></KESHDRAVO>'))

# --- update answers ---
write("update_answer", "newer", '{"version":"1.0.1","notes":"Faster tracking","url":"https://dl.example/1.0.1"}')
write("update_answer", "equal", '{"version":"1.0.0","notes":"","url":"https://dl.example/"}')
write("update_answer", "numeric", '{"version":2}')
write("update_answer", "float-version", '{"version":1.5,"notes":12}')
write("update_answer", "no-version", '{"notes":"n","url":"https://dl.example/x"}')
write("update_answer", "unsafe-url", '{"version":"1.0.1","url":"file:///bin/sh"}')
write("update_answer", "nested-extra", '{"extra":{"a":[[[1]]]},"version":"1.0.1"}')
write("update_answer", "escapes", '{"version":"1.0.1","notes":"\\"\\u00e9\\ud83c\\udfb5\\n[{"}')
write("update_answer", "wrong-types",
      '{"version":{"a":1},"notes":{"b":[1,2]},"url":["https://dl.example/"]}')
write("update_answer", "bool-version", '{"version":true}')
write("update_answer", "inf-version", '{"version":1e400}')
write("update_answer", "wrapping-version", '{"version":18446744073709551617}')
write("update_answer", "negative-version", '{"version":-3}')
write("update_answer", "duplicate-keys", '{"version":"1.0.1","version":"0.1"}')
# JUCE's parser also took single-quoted strings; a guard that only knew '"' let this through and
# the recursive parser ran off the end of the stack.
write("update_answer", "single-quote-brackets", "{\"a\":'\"',\"b\":" + "[" * (65536 - 13))
write("update_answer", "brackets", "[" * 65536)
write("update_answer", "objects", '{"a":' * 13000)

# --- settings documents ---
write("settings_file", "written-off",
      '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="autoCheckUpdates" val="0"/>\n</PROPERTIES>\n')
write("settings_file", "written-on",
      '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="autoCheckUpdates" val="1"/>\n</PROPERTIES>\n')
write("settings_file", "other-keys",
      '<PROPERTIES><VALUE name="other" val="x &amp; y"/><VALUE name="AUTOCHECKUPDATES" val="0"/><VALUE val="1"/></PROPERTIES>')
write("settings_file", "value-as-xml", '<PROPERTIES><VALUE name="autoCheckUpdates"><x a="1"/></VALUE></PROPERTIES>')
write("settings_file", "doctype-entity",
      '<!DOCTYPE PROPERTIES [<!ENTITY a "&xa;">]><PROPERTIES><VALUE name="autoCheckUpdates" val="&a;"/></PROPERTIES>')
write("settings_file", "comment", '<PROPERTIES><!-- x --><VALUE name="autoCheckUpdates" val="0"/></PROPERTIES>')
write("settings_file", "utf16-declared", '<?xml version="1.0" encoding="UTF-16"?><PROPERTIES/>')
write("settings_file", "binary-magic", struct.pack("<i", 0x1A1B1C1D) + struct.pack("<i", 0x7FFFFFFF))
write("settings_file", "nested-100000", "<PROPERTIES>" + "<a>" * 100000 + "</a>" * 100000 + "</PROPERTIES>")

# --- the standalone program's settings file ~/.config/KESHDRAVO.settings, as JUCE writes it ---
def properties(values):
    return '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n' + values + "</PROPERTIES>\n"


DEVICE_SETUP = ('  <VALUE name="audioSetup">\n    <DEVICESETUP deviceType="ALSA" audioOutputDeviceName="default" '
                'audioInputDeviceName="default" audioDeviceRate="48000.0" audioDeviceBufferSize="512">\n'
                '      <MIDIINPUT name="Midi Through Port-0"/>\n    </DEVICESETUP>\n  </VALUE>\n')


def compressed_form(inflated_chunk, chunks):
    """JUCE's compressed properties form: its magic number, then a zlib stream."""
    packer = zlib.compressobj(9)
    body = packer.compress(struct.pack("<i", 0x7FFFFFFF))
    for _ in range(chunks):
        body += packer.compress(inflated_chunk)
    return b"CPRP" + body + packer.flush()


write("standalone_settings", "written", properties(
    '  <VALUE name="windowX" val="412"/>\n  <VALUE name="windowY" val="180"/>\n' + DEVICE_SETUP
    + '  <VALUE name="shouldMuteInput" val="1"/>\n  <VALUE name="filterState" val="3.AAAA"/>\n'))
write("standalone_settings", "setup-as-text", properties(
    '  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;ALSA&quot;&gt;&lt;MIDIINPUT name=&quot;x&quot;/&gt;&lt;/DEVICESETUP&gt;"/>\n'))
# Seven levels as text would be nine once JUCE saves them as an element: refused.
write("standalone_settings", "setup-as-text-7-deep", properties(
    '  <VALUE name="audioSetup" val="' + "&lt;a&gt;" * 7 + "&lt;/a&gt;" * 7 + '"/>\n'))
write("standalone_settings", "path-with-markup", properties('  <VALUE name="lastStateFile" val="/home/me/a&lt;b.state"/>\n'))
write("standalone_settings", "state-minus-one", properties('  <VALUE name="filterState" val="-1.AAAA"/>\n'))
write("standalone_settings", "state-as-text-content", properties('  <VALUE name="filterState">-1.AAAA</VALUE>\n'))
write("standalone_settings", "nested-200000", properties('  <VALUE name="audioSetup">' + "<a>" * 200000))
write("standalone_settings", "setup-as-text-nested-100000", properties('  <VALUE name="audioSetup" val="' + "&lt;a&gt;" * 100000 + '"/>\n'))
write("standalone_settings", "compressed-inflating-to-900-mib", compressed_form(b"k\0v\0" * (1 << 18), 900))
write("standalone_settings", "binary-form", b"PROP" + struct.pack("<i", 0x7FFFFFFF) + b"k\0v\0")
write("standalone_settings", "over-1-mib", properties(" " * (1 << 20)))
write("standalone_settings", "utf16", "\ufeff<PROPERTIES/>".encode("utf-16-le"))
write("standalone_settings", "processing-instruction", properties("<?x?>a"))

# --- parameter texts: the parameter (in the processor's order), 0 for UTF-16 as a VST3 host sends
# it or 1 for UTF-8, then the text ---
for index, text in enumerate(["A#", "Minor", "on", "off", "250 ms", "50 %", "-3.5 ct", "12000 Hz", "0.7 Q",
                              "-24 dB", "nan", "inf", "-inf", "1e40", "--5", "", "0x10", "\u00e9\u00e9"]):
    parameter = index * 3 % 27
    write("parameter_text", "text-%02d" % index, bytes([parameter, 1]) + text.encode("utf-8"))
    write("parameter_text", "utf16-%02d" % index, bytes([parameter, 0]) + text.encode("utf-16-le"))
# A lone surrogate at the end of the host's text.
write("parameter_text", "utf16-lone-surrogate", bytes([3, 0]) + "1".encode("utf-16-le") + b"\x00\xd8")

# --- VST3 component states, as a host hands them to the component's setState: our block, then
# JUCE's wrapper's private data: eight zero bytes, a value tree, the tree's size (64 bits) and
# "JUCEPrivateData" ---
def compressed_int(n):
    magnitude = abs(n).to_bytes(4, "little").rstrip(b"\0")
    return bytes([len(magnitude) | (0x80 if n < 0 else 0)]) + magnitude


def value_tree(name, properties=(), children=()):
    """A tree as JUCE writes one: its type, its properties (name and value), its children."""
    data = name.encode("utf-8") + b"\0" + compressed_int(len(properties))
    for key, value in properties:
        data += key.encode("utf-8") + b"\0" + compressed_int(len(value)) + value
    return data + compressed_int(len(children)) + b"".join(children)


def nested_tree(depth):
    level = b"a\0" + compressed_int(0)
    return (level + compressed_int(1)) * (depth - 1) + level + compressed_int(0)


PRIVATE_NAME = b"JUCEPrivateData"
BOOL_FALSE, BOOL_TRUE = b"\x03", b"\x02"


def vst3_state(own, tree, size_field=None):
    size = len(tree) if size_field is None else size_field
    return own + struct.pack("<q", 0) + tree + struct.pack("<Q", size) + PRIVATE_NAME


bypass_off = value_tree("JUCEPrivateData", [("Bypass", BOOL_FALSE)])
write("vst3_state", "saved-default", vst3_state(block(state(DEFAULTS)), bypass_off))
write("vst3_state", "saved-tuned-hard-bypassed",
      vst3_state(block(state(dict(DEFAULTS, tune="1.0", key="3.0", scale="2.0", glide="0.0", mix="0.3"))),
                 value_tree("JUCEPrivateData", [("Bypass", BOOL_TRUE)])))
write("vst3_state", "without-private-data", block(state(DEFAULTS)))
write("vst3_state", "private-data-only", vst3_state(b"", bypass_off))
# The wrapper subtracted the trailer's size from the block's without a check: a size reaching
# before the block's start sent it reading far outside.
write("vst3_state", "trailer-size-far-back", vst3_state(block(state(DEFAULTS)), bypass_off, 1 << 40))
write("vst3_state", "trailer-size-just-beyond-start", vst3_state(b"", bypass_off, len(bypass_off) + 9))
write("vst3_state", "trailer-size-wraps", vst3_state(b"", bypass_off, (1 << 64) - 1))
# It read the private tree recursively: 40,000 levels ran off the host's stack.
write("vst3_state", "private-tree-40000-deep", vst3_state(block(state(DEFAULTS)), nested_tree(40000)))
write("vst3_state", "private-tree-negative-counts",
      vst3_state(b"", b"JUCEPrivateData\0" + compressed_int(-1) + compressed_int(-1)))
# Its binary value readers took counts and lengths from the data: 1.2e9 children reserved
# gigabytes, an array of 2e9 values grew until memory ran out, a property count spun on and on.
write("vst3_state", "private-tree-1200000000-children",
      vst3_state(block(state(DEFAULTS)), b"JUCEPrivateData\0" + compressed_int(0) + compressed_int(1200000000)))
write("vst3_state", "private-array-of-2000000000",
      vst3_state(b"", b"JUCEPrivateData\0" + compressed_int(1) + b"Bypass\0" + compressed_int(6) + b"\x07"
                 + compressed_int(2000000000)))
write("vst3_state", "private-tree-2000000000-properties",
      vst3_state(b"", b"JUCEPrivateData\0" + compressed_int(2000000000)))
write("vst3_state", "private-binary-of-2000000000-bytes",
      vst3_state(b"", b"JUCEPrivateData\0" + compressed_int(1) + b"Bypass\0" + compressed_int(2000000000) + b"\x08"))

# --- LV2 state strings, as the LV2 wrapper stores them: JUCE's base 64, "<length>.<characters>" ---
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data):
    bits = int.from_bytes(data, "little")
    return "%d.%s" % (len(data), "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))


write("lv2_state", "saved-default", juce_base64(block(state(DEFAULTS))))
write("lv2_state", "saved-extremes", juce_base64(block(state(dict(DEFAULTS, tone="12000.0", reso="8.0", output="-24.0")))))
write("lv2_state", "length-short-of-characters", "4." + juce_base64(block(state(DEFAULTS))).split(".", 1)[1])
write("lv2_state", "no-dot", "12345")
write("lv2_state", "empty", "")
write("lv2_state", "only-dot", ".")
# The decoder trusted the length before the dot: -1 asked for SIZE_MAX bytes and the allocation's
# exception escaped through the host's C code.
write("lv2_state", "negative-length", "-1.AAAAAAAAAAAA")
write("lv2_state", "length-beyond-int", "99999999999999999999.AAAA")
write("lv2_state", "length-int-min", "-2147483648.AAAA")

# --- host values: steps of one byte each (two low bits: 0 setup, 1 value with a block, 2 value
# through the controller, 3 a block), each followed by its operands (see HostValuesFuzzer.cpp) ---
def setup_listed(index, block_size):
    return bytes([index << 2]) + struct.pack("<d", 0.0) + struct.pack("<H", block_size)


def setup_rate(rate, block_size):
    return bytes([0x80]) + struct.pack("<d", rate) + struct.pack("<H", block_size)


def value_with_block(parameter, value):
    return bytes([1, parameter]) + struct.pack("<d", value)


def value_through_controller(parameter, value):
    return bytes([2, parameter]) + struct.pack("<d", value)


def play(samples):
    return bytes([3]) + struct.pack("<H", samples)


NAN, INF = float("nan"), float("inf")
for parameter in range(28):
    write("host_values", "nan-with-block-%02d" % parameter, value_with_block(parameter, NAN) + play(256) + play(256))
write("host_values", "inf-through-controller", b"".join(value_through_controller(p, INF) for p in range(28)) + play(256))
write("host_values", "every-kind-of-value",
      b"".join(value_with_block(p, v) for p, v in enumerate([NAN, INF, -INF, 1e300, -1e300, 5e-324, -0.0, 2.0, -1.0, 1.5]))
      + play(256) + play(256))
write("host_values", "listed-rates", b"".join(setup_listed(i, 256) + play(256) for i in range(10)))
write("host_values", "rate-one-hertz", setup_rate(1.0, 64) + play(64) + play(64))
write("host_values", "rate-one-gigahertz", setup_rate(1e9, 512) + play(512))
write("host_values", "rate-zero-and-negative", setup_rate(0.0, 256) + play(256) + setup_rate(-44100.0, 256) + play(256))
write("host_values", "rate-tiny", setup_rate(1e-300, 256) + play(256))
write("host_values", "announced-zero-block", setup_rate(48000.0, 0) + play(0) + play(1) + play(4))
# A host that sends more samples than it announced overran the wrapper's scratch buffer.
write("host_values", "block-four-times-announced", setup_rate(48000.0, 64) + play(256))
write("host_values", "block-one-over-announced", setup_rate(48000.0, 512) + play(513))
write("host_values", "largest-block", setup_rate(48000.0, 8192) + play(32768))
