#!/usr/bin/env python3
"""Every relative link between README.md and the guide in docs/ leads somewhere.

    doc_links_test.py SOURCE_DIR     check README.md and every docs/*.md of SOURCE_DIR
    doc_links_test.py --self-test    check that the checker finds what it must find

A link (or image) to a file needs the file, inside the source tree; a link with
#anchor into a Markdown page needs a heading whose anchor GitHub renders as that
name (lower case, punctuation dropped, spaces as hyphens, -1, -2 ... for repeats);
links inside code are text. Links with a scheme (https:, mailto:) are not
followed. And every page of docs/ is an item of the guide's contents
(docs/README.md, "Contents") and of the README's "Where to go next", in the
same order, so that no page is left without a way to it.
"""
import os
import re
import sys
import tempfile
import unicodedata
from urllib.parse import unquote

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
INLINE_LINK = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*(<[^>]*>|[^\s()]*(?:\([^\s()]*\)[^\s()]*)*)"
                         r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE_DEF = re.compile(r"^ {0,3}\[([^\]]+)\]:\s*(<[^>]*>|\S+)")
HTML_TARGET = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*[\"']([^\"']*)[\"']", re.I)
HTML_ANCHOR = re.compile(r"<[a-z][^>]*?\b(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", re.I)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:|^//")
CODE_LINE_ANCHOR = re.compile(r"^L\d+(-L\d+)?$")


def strip_code_spans(line):
    """The line with each code span replaced by blanks of its length (its text stays out)."""
    out, i = [], 0
    while i < len(line):
        if line[i] == "\\" and i + 1 < len(line):
            out.append(line[i:i + 2])
            i += 2
            continue
        if line[i] == "`":
            run = len(line[i:]) - len(line[i:].lstrip("`"))
            close = line.find("`" * run, i + run)
            while close != -1 and close + run < len(line) and line[close + run] == "`":
                close = line.find("`" * run, close + run + 1)
            if close != -1:
                out.append(" " * (close + run - i))
                i = close + run
                continue
            out.append(line[i:i + run])
            i += run
            continue
        out.append(line[i])
        i += 1
    return "".join(out)


def lines_outside_code(text):
    """(line number, line) for each line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        m = FENCE.match(line)
        if fence:
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) \
                    and not line.strip()[len(m.group(1)):].strip():
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        yield number, line


def heading_text(raw):
    """A heading's text as GitHub shows it: code spans' text, link text, no emphasis or tags."""
    parts = re.split(r"(`+)(.*?)\1", raw)
    plain = []
    # re.split with two groups: text, ticks, code, text, ticks, code, ...
    for index in range(0, len(parts), 3):
        text = parts[index]
        text = re.sub(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\([^)]*\)", r"\1", text)
        text = re.sub(r"<[^>]+>", "", text)
        text = re.sub(r"\\(.)", r"\1", text)
        text = text.replace("*", "")
        text = re.sub(r"(?<![\w])_+|_+(?![\w])", "", text)
        plain.append(text)
        if index + 2 < len(parts):
            plain.append(parts[index + 2])
    return "".join(plain)


def slug(text):
    """GitHub's anchor for a heading's text (github-slugger): letters, marks, digits,
    connector punctuation, hyphens and spaces stay, spaces become hyphens."""
    kept = []
    for ch in text.strip().lower():
        category = unicodedata.category(ch)
        if ch in " -" or category[0] in "LM" or category in ("Nd", "Nl", "Pc"):
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def anchors(text):
    """Every anchor a page has: its headings' (repeats numbered) and explicit ids."""
    seen, found = {}, set()
    previous = ""
    for _, line in lines_outside_code(text):
        title = None
        m = ATX.match(line)
        if m:
            title = m.group(2) or ""
        elif re.match(r"^ {0,3}(=+|-+)[ \t]*$", line) and previous.strip() \
                and not re.match(r"^ {0,3}([-*+>|#]|\d+[.)])", previous):
            title = previous.strip()
        if title is not None:
            base = slug(heading_text(title))
            name, n = base, seen.get(base, 0)
            while name in found:
                n += 1
                name = f"{base}-{n}"
            seen[base] = n
            found.add(name)
        found.update(HTML_ANCHOR.findall(strip_code_spans(line)))
        previous = line
    return found


def links(text):
    """(line number, target, is image) for each link of a page outside code."""
    for number, line in lines_outside_code(text):
        bare = strip_code_spans(line)
        for m in INLINE_LINK.finditer(bare):
            yield number, m.group(3).strip("<>"), m.group(1) == "!"
        m = REFERENCE_DEF.match(bare)
        if m:
            yield number, m.group(2).strip("<>"), False
        for target in HTML_TARGET.findall(bare):
            yield number, target, False


def section_links(text, title):
    """The link targets of list items in the section headed TITLE, in order."""
    targets, inside = [], False
    for _, line in lines_outside_code(text):
        m = ATX.match(line)
        if m:
            inside = (m.group(2) or "").strip() == title
            continue
        if inside and re.match(r"^ {0,3}[-*+] ", line):
            m = INLINE_LINK.search(strip_code_spans(line))
            if m:
                targets.append(m.group(3).strip("<>"))
    return targets


def check(root):
    root = os.path.realpath(root)
    docs = os.path.join(root, "docs")
    pages = [os.path.join(root, "README.md")]
    pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    texts, anchor_cache, errors = {}, {}, []

    def read(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    count = 0
    for page in pages:
        where = os.path.relpath(page, root)
        for number, target, image in links(read(page)):
            if not target or SCHEME.match(target):
                continue
            count += 1
            path, _, fragment = target.partition("#")
            path, fragment = unquote(path), unquote(fragment)
            dest = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
            what = "image" if image else "link"
            if dest != root and not dest.startswith(root + os.sep):
                errors.append(f"{where}:{number}: {what} {target}: leads out of the source tree")
                continue
            if not os.path.exists(dest):
                errors.append(f"{where}:{number}: {what} {target}: {os.path.relpath(dest, root)} does not exist")
                continue
            if not fragment:
                continue
            if dest.endswith(".md") and os.path.isfile(dest):
                if dest not in anchor_cache:
                    anchor_cache[dest] = anchors(read(dest))
                if fragment not in anchor_cache[dest]:
                    near = sorted(a for a in anchor_cache[dest] if fragment[:6] in a)[:5]
                    errors.append(f"{where}:{number}: {what} {target}: no heading with anchor #{fragment} in "
                                  f"{os.path.relpath(dest, root)}" + (f" (near: {', '.join(near)})" if near else ""))
            elif not CODE_LINE_ANCHOR.match(fragment):
                errors.append(f"{where}:{number}: {what} {target}: #{fragment} in a file that is no Markdown page")

    # Every guide page in both contents lists, in the same order.
    guide = [os.path.relpath(p, docs) for p in pages[1:] if os.path.basename(p) != "README.md"]
    index = os.path.join(docs, "README.md")
    if not os.path.exists(index):
        errors.append("docs/README.md: the guide's contents page does not exist")
    else:
        contents = [t.partition("#")[0] for t in section_links(read(index), "Contents")]
        readme = [t.partition("#")[0] for t in section_links(read(pages[0]), "Where to go next")]
        readme_in_docs = [t[len("docs/"):] if t.startswith("docs/") else "../" + t for t in readme]
        for page in guide:
            if page not in contents:
                errors.append(f"docs/README.md: {page} is not an item of its Contents")
            if page not in readme_in_docs:
                errors.append(f"README.md: docs/{page} is not an item of Where to go next")
        if contents != readme_in_docs and set(contents) == set(readme_in_docs):
            errors.append("README.md: Where to go next lists the pages in another order than docs/README.md's "
                          "Contents")
        for extra in sorted(set(contents) ^ set(readme_in_docs)):
            if extra not in guide:
                errors.append(f"contents lists: {extra} is in one list only")
    return errors, count, len(pages)


def self_test():
    """The checker against small trees with known faults: each must be found, and
    a tree without faults must pass."""
    good = {
        "README.md": "# T\n\n![pic](docs/a.png)\n[g](docs/README.md) [x](#try-it)\n\n## Try it\n\n"
                     "## Where to go next\n\n- [One](docs/one.md): one\n- [Two](docs/two.md#the---check-form-1)\n",
        "docs/README.md": "# Guide\n\n## Contents\n\n- [One](one.md)\n- [Two](two.md)\n",
        "docs/a.png": "",
        "docs/one.md": "# One\n\n```\n# not a heading\n[no](missing.md)\n```\n"
                       "`[no](missing.md)` [up](../README.md#where-to-go-next) [ex](https://example.com/x)\n"
                       "[two](two.md#naïve-größe-a-bc-d) [ini](../examples/x.ini) [line](../examples/x.ini#L3)\n",
        "docs/two.md": "# Two\n\n## The `--check` form\n\n## The `--check` form\n\n"
                       "## Naïve Größe: *a*, b.c (d)\n\n[self](#the---check-form)\n",
        "examples/x.ini": "",
    }
    faults = {
        "a missing page": ("docs/one.md", "[gone](gone.md)\n", "gone.md does not exist"),
        "a missing image": ("README.md", "![gone](docs/gone.png)\n", "docs/gone.png does not exist"),
        "a missing anchor": ("docs/one.md", "[x](two.md#the-check-form)\n", "no heading with anchor #the-check-form"),
        "a missing anchor in the same page": ("docs/two.md", "[x](#nowhere)\n", "no heading with anchor #nowhere"),
        "a heading in code is no anchor": ("docs/one.md", "[x](#not-a-heading)\n", "#not-a-heading"),
        "a third repeat that is not there": ("README.md", "[x](docs/two.md#the---check-form-2)\n",
                                             "#the---check-form-2"),
        "anchors are lower case": ("docs/one.md", "[x](two.md#Two)\n", "#Two"),
        "a link out of the tree": ("docs/one.md", "[x](../../outside.md)\n", "leads out of the source tree"),
        "an anchor in a file that is no page": ("docs/one.md", "[x](../examples/x.ini#top)\n",
                                                "no Markdown page"),
        "a reference definition": ("docs/one.md", "[ref]: gone.md\n", "gone.md does not exist"),
        "an HTML image": ("README.md", '<img src="docs/gone.png">\n', "docs/gone.png does not exist"),
        "a page in no contents list": ("docs/three.md", "# Three\n", "three.md is not an item"),
    }
    ok = True

    def run(files):
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            return check(tmp)[0]

    errors = run(good)
    if errors:
        print("self-test: a tree without faults failed:", *errors, sep="\n  ")
        ok = False
    for name, (page, extra, expected) in faults.items():
        files = dict(good)
        files[page] = files.get(page, "") + "\n" + extra
        errors = run(files)
        if not any(expected in e for e in errors):
            print(f"self-test: {name} was not found (expected '{expected}', got {errors})")
            ok = False
    order = dict(good)
    order["docs/README.md"] = "# Guide\n\n## Contents\n\n- [Two](two.md)\n- [One](one.md)\n"
    if not any("another order" in e for e in run(order)):
        print("self-test: contents lists in different orders were not found")
        ok = False
    print(f"self-test: {'passed' if ok else 'FAILED'} ({len(faults) + 2} trees)")
    return ok


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(0 if self_test() else 1)
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    errors, count, pages = check(sys.argv[1])
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"{len(errors)} broken of {count} relative links in {pages} pages", file=sys.stderr)
        sys.exit(1)
    print(f"{count} relative links in {pages} pages, every one leads to its file and anchor")
