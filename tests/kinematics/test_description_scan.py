"""The scan that bounds a description before tinyxml2 reads it, against tinyxml2 itself: for every
text tinyxml2 accepts, the scan counts at least the elements plus attributes, the most attributes of
one element and the nesting depth that tinyxml2 builds, and it agrees on which texts tinyxml2
accepts, so that no markup reads one way to the scan and another to the reader."""

import random

import pytest

from vorenta.calvix._description_test_doubles import read, scan

SEEDS = [
    b'<?xml version="1.0"?>\n<robot name="r">\n  <link name="base"/>\n  <link name="tool">\n'
    b'    <collision><geometry><sphere radius="0.01"/></geometry></collision>\n  </link>\n'
    b'  <joint name="j" type="revolute"><parent link="base"/><child link="tool"/>\n'
    b"    <limit lower='-3' upper='3' effort='1' velocity='1'/></joint>\n</robot>\n",
    b'<robot name="r"><!-- pairs --><disable_collisions link1="base" link2="tool" reason="Adjacent"/>'
    b"<group name='arm'><chain base_link=\"base\" tip_link='tool'/></group></robot>",
    b'<!DOCTYPE robot [<!ENTITY n "tool"><!ATTLIST link name CDATA #IMPLIED>]>\n<robot name="&n;">'
    b"<![CDATA[<link name='hidden'/>]]><link name=\"a&amp;b\" x='&#60;'/>text &lt; more</robot>",
]

# Pieces whose reading differs between readers, or that end or open a token.
PIECES = [
    b"<", b"</", b"/>", b">", b'"', b"'", b"=", b" ", b"\t", b"\n", b"\r", b"\v", b"\f", b"<!--", b"-->",
    b"<![CDATA[", b"]]>", b"<?", b"?>", b"<!", b"<!DOCTYPE r [<!ENTITY e '<x y=\"1\">'>]>", b"]", b"[",
    b"&amp;", b"&#60;", b"&#x3E;", b"&e;", b"&", b";", b"\xef\xbb\xbf", b"\xc3\xa9", b"\x00", b"z\"", b"z'",
    b'</h q="><z w=">', b"</h q='>'>", b'<z">', b" a=\"1\"", b" b='2'", b" a=\"3\"", b'a="<>"', b"</a/>",
    b"< a>", b"</ a>", b"<a/>", b"<a>", b"</a>", b"<b c='\"'>", b"</b>", b"-", b".", b"_", b":", b"1",
]


def mutate(rng, text):
    """Splices pieces in, and cuts, copies or moves spans of the text."""
    for _ in range(rng.randint(1, 6)):
        at = rng.randint(0, len(text))
        kind = rng.random()
        if kind < 0.6:
            text = text[:at] + rng.choice(PIECES) + text[at:]
        elif kind < 0.8:
            text = text[:at] + text[at + rng.randint(1, 8):]
        else:
            start = rng.randint(0, len(text))
            text = text[:at] + text[start:start + rng.randint(1, 40)] + text[at:]
    return text


def name(rng):
    return rng.choice([b"a", b"b", b"h", b"z", b"robot", b"link", b"x:y", b"_n.1-2", b"\xc3\xa9"])


def value(rng):
    quote = rng.choice([b'"', b"'"])
    inside = rng.choice([b"", b"1", b"<", b">", b"/>", b"</a>", b"&amp;", b"<!--", b"'" if quote == b'"' else b'"'])
    return quote + inside + quote


def attributes(rng):
    names = rng.sample([b"a", b"b", b"c", b"name", b"link1", b"q", b"w"], rng.randint(0, 4))
    spaces = [b" ", b"", b"\n", b" \t"]
    return b"".join(rng.choice(spaces[:1] + spaces) + n + rng.choice([b"=", b" = "]) + value(rng) for n in names)


def element(rng, depth):
    """A document that tinyxml2 often accepts, in the odd forms it reads: closing tags with
    attributes, "</a/>" as an element, a space after "<", text, comments, CDATA, DOCTYPEs."""
    tag = name(rng)
    head = b"<" + rng.choice([b"", b" ", b"\n"]) + tag + attributes(rng)
    if depth > 4 or rng.random() < 0.3:
        return head + rng.choice([b"/>", b" />"])
    parts = []
    for _ in range(rng.randint(0, 4)):
        roll = rng.random()
        if roll < 0.5:
            parts.append(element(rng, depth + 1))
        elif roll < 0.6:
            parts.append(b"<!-- <a b=\"> -->")
        elif roll < 0.7:
            parts.append(b"<![CDATA[</x> <y z='>]]>")
        elif roll < 0.8:
            parts.append(b"text \" ' > &amp; ")
        elif roll < 0.9:
            parts.append(b"</" + name(rng) + attributes(rng) + b"/>")
        else:
            parts.append(b"<!x <y>")
    return head + b">" + b"".join(parts) + b"</" + tag + attributes(rng) + rng.choice([b">", b" >"])


def document(rng):
    prolog = rng.choice([b"", b'<?xml version="1.0"?>\n', b"\xef\xbb\xbf<?xml?><?pi?>", b"<!DOCTYPE r [<!ENTITY e \"<a>\">]>"])
    tail = rng.choice([b"", b"\n", b"<!-- end -->", b"</stray q='1'><after a=\"1\" a=\"2\">", b"tail<"])
    return prolog + element(rng, 0) + tail


def generated(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        text = document(rng) if rng.random() < 0.5 else rng.choice(SEEDS)
        yield mutate(rng, text) if rng.random() < 0.7 else text


@pytest.mark.parametrize("seed", range(4))
def test_the_scan_counts_at_least_what_tinyxml2_builds(seed):
    accepted = 0
    for text in generated(2_500, seed):
        *counts, complete = scan(text)
        built = read(text)
        assert complete == (built is not None), text
        if built is not None:
            accepted += 1
            assert all(c >= b for c, b in zip(counts, built)), (text, counts, built)
    # Both outcomes must be well represented, or the comparison says little.
    assert 500 < accepted < 2_000


@pytest.mark.parametrize(
    "text, counts, built",
    [
        # A closing tag is read like a start tag: its value hides no start tag.
        (b'<r><h></h q="><z w="></r>', (3, 1, 2), (2, 0, 2)),
        (b"<r></r a='1' b='2'>", (3, 2, 1), (1, 0, 1)),
        (b"<r></e a='1'/></r>", (3, 1, 2), (3, 1, 2)),
        # A quote ends a name: tinyxml2 stops there.
        (b'<r><z"></z"></r>', (2, 0, 2), None),
        # A DOCTYPE ends at its first '>', its internal subset's rest is text.
        (b'<!DOCTYPE r [<!ENTITY e "<x>">]><r><a/></r>', (2, 0, 2), (2, 0, 2)),
        # A stray closing tag ends the document: what follows is never read.
        (b"<r/></x><a b='1' c='2'><d/>", (1, 0, 1), (1, 0, 1)),
    ],
    ids=["closing tag hides nothing", "closing tag attributes", "closed closing tag", "quote in a name",
         "doctype", "stray closing tag"],
)
def test_forms_that_other_readers_read_otherwise(text, counts, built):
    assert scan(text)[:3] == counts
    assert read(text) == built
